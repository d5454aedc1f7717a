// Which caller's line a call takes, from its settings, vantrell.ports and
// what the board handed over, before anything is opened: each hand-over's
// rule, and the error a board's broken hand-over gets.
#include "platform/machine/line_factory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>

#include "model/errors.hpp"

namespace vantrell::platform {
namespace {

using model::Handover;
using model::LineKind;
using model::PortMap;
using model::PortTarget;
using model::RunTimeError;
using model::SerialSettings;

// The board's descriptors as a test lays them out.
struct FakeProbe final : HandoverProbe {
    StandardInput input = StandardInput::Bytes;
    std::set<int> inherited, sockets, listeners, peers;

    StandardInput standardInput() override { return input; }
    bool inheritedOpen(int fd) override { return inherited.count(fd) != 0; }
    bool socket(int fd) override { return sockets.count(fd) != 0; }
    bool listening(int fd) override { return listeners.count(fd) != 0; }
    bool connected(int fd) override { return peers.count(fd) != 0; }
};

// What the board handed over on descriptor 7.
enum class Seven { Nothing, File, Connection, Listener, Unconnected };

FakeProbe probeWith(StandardInput input, Seven seven) {
    FakeProbe probe;
    probe.input = input;
    if (seven == Seven::Nothing) return probe;
    probe.inherited.insert(7);
    if (seven == Seven::File) return probe;
    probe.sockets.insert(7);
    if (seven == Seven::Listener) probe.listeners.insert(7);
    if (seven == Seven::Connection) probe.peers.insert(7);
    return probe;
}

SerialSettings comPort(int port) {
    SerialSettings settings;
    settings.port = port;
    return settings;
}

SerialSettings door32(int commType, int handle, bool bareSocket = false) {
    SerialSettings settings;
    settings.handover = Handover::Door32;
    settings.inheritedCommType = commType;
    settings.inheritedHandle = handle;
    settings.bareSocket = bareSocket;
    return settings;
}

LineChoice on(LineKind kind, int descriptor = -1, std::string device = "") {
    return LineChoice{LineChoice::Way::Target, PortTarget{kind, std::move(device)}, descriptor, {}, false};
}

// The error a choice throws: its number and a piece of its text.
struct Refused {
    model::ErrorNumber number;
    std::string says;
};

struct Case {
    const char* name;
    SerialSettings settings;
    FakeProbe probe;
    bool boardStarted;
    std::variant<LineChoice, Refused> expected;
    // vantrell.ports: COM1 named as /dev/ttyUSB0, and these lines.
    std::optional<PortTarget> door32Line = std::nullopt;
    std::optional<PortTarget> localLine = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

PortMap portsFor(const Case& c) {
    PortMap ports = model::defaultPortMap();
    ports.ports[0] = PortTarget{LineKind::Device, "/dev/ttyUSB0"};
    ports.named[0] = true;
    ports.door32 = c.door32Line;
    ports.local = c.localLine;
    return ports;
}

const LineChoice kAdoptSeven{LineChoice::Way::AdoptTty, {}, 7, "descriptor 7 named in DOOR32.SYS", false};
const LineChoice kAdoptStdin{LineChoice::Way::AdoptTty, {}, 0, "standard input", true};

class LineChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(LineChoiceTest, TakesTheLineTheHandOverNames) {
    Case c = GetParam();
    const PortMap ports = portsFor(c);
    if (const auto* line = std::get_if<LineChoice>(&c.expected)) {
        EXPECT_EQ(chooseLine(c.settings, ports, c.boardStarted, c.probe), *line);
        return;
    }
    const auto& refused = std::get<Refused>(c.expected);
    try {
        const LineChoice chosen = chooseLine(c.settings, ports, c.boardStarted, c.probe);
        FAIL() << "chose a line of kind " << static_cast<int>(chosen.target.kind) << " on " << chosen.descriptor;
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, refused.number);
        EXPECT_NE(error.subject.find(refused.says), std::string::npos) << error.subject;
    }
}

using In = StandardInput;
const PortTarget kRawSocket{LineKind::Socket, ""};
const PortTarget kTelnet{LineKind::Telnet, ""};

INSTANTIATE_TEST_SUITE_P(
    HandOvers, LineChoiceTest,
    ::testing::Values(
        // COM ports: a named one is its device whoever started the door; an
        // unnamed one is the port's default device for a sysop's shell, and
        // what the board put on standard input for a board.
        Case{"NamedPortIsItsDevice", comPort(1), probeWith(In::Bytes, Seven::Nothing), true,
             on(LineKind::Device, -1, "/dev/ttyUSB0")},
        Case{"UnnamedPortFromAShellIsTheDefaultDevice", comPort(2), probeWith(In::Bytes, Seven::Nothing), false,
             on(LineKind::Device, -1, "/dev/ttyS1")},
        Case{"UnnamedPortFromABoardIsItsBytesOnStdio", comPort(2), probeWith(In::Bytes, Seven::Nothing), true,
             on(LineKind::Stdio)},
        Case{"UnnamedPortFromABoardOnASerialStdinAdoptsIt", comPort(2), probeWith(In::Serial, Seven::Nothing), true,
             kAdoptStdin},
        Case{"UnnamedPortFromABoardOnItsConsoleIsTheDevice", comPort(2), probeWith(In::Console, Seven::Nothing), true,
             on(LineKind::Device, -1, "/dev/ttyS1")},
        Case{"UnnamedPortFromABoardThatHandedNothingIsRefused", comPort(2), probeWith(In::Nothing, Seven::Nothing),
             true, Refused{model::kBadFileNumber, "COM2=telnet in vantrell.ports"}},
        Case{"PortOutsideOneToFourIsABadName", comPort(5), probeWith(In::Bytes, Seven::Nothing), false,
             Refused{model::kBadFileName, ""}},
        // The local marker takes COM0= of vantrell.ports, or nothing.
        Case{"LocalMarkerWithoutCom0IsABadName", SerialSettings{.port = 0, .handover = Handover::LocalMarker},
             probeWith(In::Bytes, Seven::Nothing), true, Refused{model::kBadFileName, ""}},
        Case{"LocalMarkerTakesCom0", SerialSettings{.port = 0, .handover = Handover::LocalMarker},
             probeWith(In::Bytes, Seven::Nothing), true, on(LineKind::Stdio), std::nullopt,
             PortTarget{LineKind::Stdio, ""}},
        // DOOR32.SYS comm type 0: standard input/output, unless nothing is
        // there and the descriptor named is a caller's connection.
        Case{"CommZeroIsStdio", door32(0, 7), probeWith(In::Bytes, Seven::Connection), true, on(LineKind::Stdio)},
        Case{"CommZeroOnNothingTakesTheNamedConnectionAsTelnet", door32(0, 7),
             probeWith(In::Nothing, Seven::Connection), true, on(LineKind::Telnet, 7)},
        Case{"CommZeroOnNothingIgnoresAListener", door32(0, 7), probeWith(In::Nothing, Seven::Listener), true,
             on(LineKind::Stdio)},
        Case{"CommZeroOnNothingIgnoresASocketWithoutAPeer", door32(0, 7), probeWith(In::Nothing, Seven::Unconnected),
             true, on(LineKind::Stdio)},
        // Comm type 2: the socket the board accepted, checked first.
        Case{"CommTwoWithoutAHandleIsStdio", door32(2, -1), probeWith(In::Bytes, Seven::Nothing), true,
             on(LineKind::Stdio)},
        Case{"CommTwoConnectionSpeaksTelnet", door32(2, 7), probeWith(In::Nothing, Seven::Connection), true,
             on(LineKind::Telnet, 7)},
        Case{"CommTwoBareSocketPassesBytes", door32(2, 7, true), probeWith(In::Nothing, Seven::Connection), true,
             on(LineKind::Socket, 7)},
        Case{"CommTwoNeverPassedIsNotOpen", door32(2, 7), probeWith(In::Bytes, Seven::Nothing), true,
             Refused{model::kBadFileNumber, "descriptor 7 named in DOOR32.SYS is not open"}},
        Case{"CommTwoOnAFileIsNotASocket", door32(2, 7), probeWith(In::Bytes, Seven::File), true,
             Refused{model::kBadFileNumber, "is not a socket"}},
        Case{"CommTwoOnAListenerIsRefused", door32(2, 7), probeWith(In::Bytes, Seven::Listener), true,
             Refused{model::kBadFileNumber, "is a listening socket, not a connection"}},
        // Comm type 1: the serial line the board left open.
        Case{"CommOneAdoptsTheTty", door32(1, 7), probeWith(In::Bytes, Seven::File), true, kAdoptSeven},
        Case{"CommOneNeverPassedIsNotOpen", door32(1, 7), probeWith(In::Bytes, Seven::Nothing), true,
             Refused{model::kBadFileNumber, "is not open"}},
        Case{"UnreadableHandleIsNamedAsWritten",
             SerialSettings{.handover = Handover::Door32, .inheritedCommType = 2, .unreadableHandle = "x9"},
             probeWith(In::Bytes, Seven::Nothing), true,
             Refused{model::kBadFileNumber, "descriptor \"x9\" named in DOOR32.SYS is not a number"}},
        // DOOR32= in vantrell.ports wins over what the board wrote; a raw
        // socket line takes the named descriptor only when it is a socket.
        Case{"Door32LineWinsOverTheFile", door32(1, 7), probeWith(In::Bytes, Seven::File), true, on(LineKind::Telnet),
             kTelnet},
        Case{"Door32SocketTakesTheNamedSocket", door32(0, 7), probeWith(In::Bytes, Seven::Connection), true,
             on(LineKind::Socket, 7), kRawSocket},
        Case{"Door32SocketOnAFileIsStdio", door32(0, 7), probeWith(In::Bytes, Seven::File), true, on(LineKind::Socket),
             kRawSocket}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vantrell::platform
