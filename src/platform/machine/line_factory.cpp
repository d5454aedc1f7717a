#include "platform/machine/line_factory.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>

#include "model/ascii_case.hpp"
#include "model/errors.hpp"
#include "platform/base/coarse_clock.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/base/inherited_descriptors.hpp"
#include "platform/line/serial_stdio.hpp"
#include "platform/line/serial_telnet.hpp"
#include "platform/line/serial_tty.hpp"
#include "platform/process/signals.hpp"
#include "runtime/buffered_serial_port.hpp"
#include "runtime/utf8_caller_line.hpp"

namespace vantrell::platform {

using model::LineKind;
using model::PortMap;
using model::PortTarget;
using model::RunTimeError;
using model::SerialSettings;
using model::concerning;
using runtime::SerialPort;

namespace {

// What the board's command line says the caller's socket carries, for a
// board whose node serves telnet callers and passed-through SSH or RLogin
// ones alike: "telnet", or "raw" (also "ssh", "rlogin", "socket"), in any
// letter case. Unset or empty leaves the line as the files give it.
constexpr const char* kProtocolVariable = "VANTRELL_PROTOCOL";

std::optional<bool> rawSocketAsked() {
    const char* value = std::getenv(kProtocolVariable);
    if (!value || !*value) return std::nullopt;
    const std::string word = model::upperCasedAscii(value);
    if (word == "TELNET") return false;
    if (word == "RAW" || word == "SSH" || word == "RLOGIN" || word == "SOCKET") return true;
    throw RunTimeError{model::kBadFileName, std::string(kProtocolVariable) + "=" + value +
                                                " (telnet or raw: what the caller's socket carries)"};
}

// The buffered line's clock, signal count and output wait.
class RealLineSystem final : public runtime::LineSystem {
public:
    std::int64_t millis() override { return coarseMillis(); }
    unsigned signalsSeen() override { return terminationSignalsSeen(); }
    void waitWritable(int fd, int maxMillis) override {
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, maxMillis);
    }
};

RealLineSystem lineSystem;

class SystemHandoverProbe final : public HandoverProbe {
public:
    StandardInput standardInput() override { return standardInputKind(); }
    bool inheritedOpen(int fd) override { return isInheritedOpen(fd); }
    bool socket(int fd) override { return isSocket(fd); }
    bool listening(int fd) override {
        // A socket that waits for connections carries no caller: reading it
        // would fail at once and look like a lost carrier.
        int listening = 0;
        socklen_t size = sizeof listening;
        return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
    }
    bool connected(int fd) override {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    }
};

bool isOpenSocket(HandoverProbe& probe, int fd) { return probe.inheritedOpen(fd) && probe.socket(fd); }

// A connected socket the board passed: a caller's connection.
bool isConnection(HandoverProbe& probe, int fd) {
    return isOpenSocket(probe, fd) && !probe.listening(fd) && probe.connected(fd);
}

LineChoice target(const PortTarget& where, int descriptor = -1) {
    return LineChoice{LineChoice::Way::Target, where, descriptor, {}, false};
}

// A port vantrell.ports does not name, in a run a board started: the line
// the board handed over on standard input/output.
LineChoice handedLine(const SerialSettings& settings, const PortMap& ports, HandoverProbe& probe) {
    const std::string port = "COM" + std::to_string(settings.port);
    switch (probe.standardInput()) {
        case StandardInput::Bytes: return target(PortTarget{LineKind::Stdio, ""});
        case StandardInput::Serial: return LineChoice{LineChoice::Way::AdoptTty, {}, 0, "standard input", true};
        case StandardInput::Console: break;
        case StandardInput::Nothing:
            throw RunTimeError{model::kBadFileNumber,
                               port +
                                   ": vantrell.ports names no line for it, and the board handed the door none "
                                   "(standard input is /dev/null or a file): a board that hands the caller over "
                                   "needs it on standard input/output, for WWIV's socket chains `exec vantrell "
                                   "van20.cfg <&%H >&%H` with " +
                                   port + "=telnet in vantrell.ports"};
    }
    // A board on a console of its own with a real modem: the port's device.
    return target(ports.forPort(settings.port));
}

LineChoice door32Line(const SerialSettings& settings, const PortMap& ports, HandoverProbe& probe) {
    const int handle = settings.inheritedHandle;
    // The sysop's DOOR32= line wins over what the board wrote.
    if (ports.door32) {
        // A raw socket is the descriptor the board named, when it is one.
        const bool named = ports.door32->kind == LineKind::Socket && isOpenSocket(probe, handle);
        return target(*ports.door32, named ? handle : -1);
    }
    const std::string remedy =
        " (a board that hands the caller over on standard input/output needs a line "
        "DOOR32=stdio or DOOR32=telnet in vantrell.ports)";
    if (settings.inheritedCommType != 0 && settings.unreadableHandle) {
        // Named as the file has it: a -1 of the door's own would hide what
        // the board wrote.
        throw RunTimeError{model::kBadFileNumber, "descriptor \"" + *settings.unreadableHandle +
                                                      "\" named in DOOR32.SYS is not a number" + remedy};
    }
    // Comm type 0 with nothing on standard input and the caller's connection
    // named (WWIV's socket chains): that connection, telnet as the board's.
    if (settings.inheritedCommType == 0 && probe.standardInput() == StandardInput::Nothing &&
        isConnection(probe, handle)) {
        return target(PortTarget{LineKind::Telnet, ""}, handle);
    }
    // Comm type 0, and a socket the board did not hand over (handle -1): the
    // caller is on standard input/output and the board does the telnet.
    if (settings.inheritedCommType == 0 || (settings.inheritedCommType == 2 && handle < 0)) {
        return target(PortTarget{LineKind::Stdio, ""});
    }
    const std::string descriptor = "descriptor " + std::to_string(handle) + " named in DOOR32.SYS";
    // Only what the board passed: a number it never handed over may be one
    // of the door's own descriptors by now.
    if (!probe.inheritedOpen(handle)) throw RunTimeError{model::kBadFileNumber, descriptor + " is not open" + remedy};
    if (settings.inheritedCommType == 2) {
        if (!probe.socket(handle)) {
            throw RunTimeError{model::kBadFileNumber, descriptor + " is not a socket" + remedy};
        }
        if (probe.listening(handle)) {
            throw RunTimeError{model::kBadFileNumber,
                               descriptor +
                                   " is a listening socket, not a connection (the board must hand over the "
                                   "caller's connection, the socket accept() gave it)"};
        }
        // Synchronet's socket doors get its passthru socket: its own side
        // speaks telnet (or SSH, RLogin) with the caller.
        return target(PortTarget{settings.bareSocket ? LineKind::Socket : LineKind::Telnet, ""}, handle);
    }
    return LineChoice{LineChoice::Way::AdoptTty, {}, handle, descriptor, false};
}

}  // namespace

HandoverProbe& systemHandoverProbe() {
    static SystemHandoverProbe probe;
    return probe;
}

LineChoice chooseLine(const SerialSettings& settings, const PortMap& ports, bool boardStarted, HandoverProbe& probe) {
    switch (settings.handover) {
        case model::Handover::Door32: return door32Line(settings, ports, probe);
        case model::Handover::LocalMarker:
            if (!ports.local) throw RunTimeError{model::kBadFileName};
            return target(*ports.local);
        case model::Handover::ComPort: break;
    }
    if (settings.port < 1 || settings.port > 4) throw RunTimeError{model::kBadFileName};
    // A board that runs the door on a line of its own hands it over on
    // standard input/output; the port's default device is for a door a
    // sysop's shell started, as on the board of old.
    if (!ports.named[static_cast<std::size_t>(settings.port - 1)] && boardStarted) {
        return handedLine(settings, ports, probe);
    }
    return target(ports.forPort(settings.port));
}

std::unique_ptr<SerialPort> LineFactory::open(const SerialSettings& settings, bool boardStarted) {
    const LineChoice choice = chooseLine(settings, ports_, boardStarted, systemHandoverProbe());
    if (choice.way == LineChoice::Way::AdoptTty) {
        return adoptTtyLine(choice.descriptor, settings, choice.subject, choice.onStdio);
    }
    return openTarget(choice.target, settings, choice.descriptor);
}

std::unique_ptr<SerialPort> LineFactory::openTarget(const PortTarget& target, const SerialSettings& settings,
                                                    int boardSocket) {
    const bool onStdio = target.kind != LineKind::Device && boardSocket < 0;
    const std::string name = target.kind == LineKind::Device   ? target.device
                             : boardSocket >= 0                ? "descriptor " + std::to_string(boardSocket)
                             : target.kind == LineKind::Telnet ? "telnet"
                             : target.kind == LineKind::Socket ? "socket"
                                                               : "stdio";
    // Reading /dev/null would pass for a caller who hung up at once: the
    // board handed the caller over some other way.
    if (onStdio && standardInputIsNull()) {
        throw RunTimeError{model::kBadFileNumber,
                           name +
                               ": standard input is /dev/null, no caller's line (a board that hands the caller's "
                               "socket to the door on a descriptor, as WWIV's socket chains do, needs it on "
                               "standard input/output: `exec vantrell van20.cfg <&%H >&%H`, with telnet as the "
                               "port's line in vantrell.ports)"};
    }
    return concerning(name, [&] {
        std::unique_ptr<SerialPort> line;
        if (target.kind == LineKind::Device) {
            // A line that came without a speed (a DOOR32.SYS of a telnet
            // board) has none to set a serial device to.
            if (settings.speed == 0) throw RunTimeError{model::kBadFileName};
            line = openTtySerialPort(target.device, settings);
        } else {
            const int in = onStdio ? 0 : boardSocket;
            const int out = onStdio ? 1 : boardSocket;
            // A socket carries telnet or, passed through, the caller's bytes;
            // the board's command line may say which for this call.
            bool telnet = target.kind == LineKind::Telnet;
            if (target.kind != LineKind::Stdio) {
                if (const std::optional<bool> raw = rawSocketAsked()) telnet = !*raw;
            }
            line = telnet ? openTelnetSerialPort(in, out) : openStdioSerialPort(in, out);
        }
        // Whose terminal is whose shows only now: a device path may name this
        // very terminal under any of its names.
        lineKnown_({line->inputFd(), line->outputFd()}, onStdio);
        return buffered(std::move(line));
    });
}

std::unique_ptr<SerialPort> LineFactory::adoptTtyLine(int handle, const SerialSettings& settings,
                                                      const std::string& subject, bool onStdio) {
    return concerning(subject, [&] {
        if (settings.speed == 0) throw RunTimeError{model::kBadFileName};
        std::unique_ptr<SerialPort> line = adoptTtySerialPort(handle, settings);
        // A board may hand its descriptor over as standard input/output as
        // well, or open it on the door's own terminal: it is then the
        // caller's, never the sysop's screen or where reports go.
        lineKnown_({handle, line->inputFd()}, onStdio);
        return buffered(std::move(line));
    });
}

std::unique_ptr<SerialPort> LineFactory::buffered(std::unique_ptr<SerialPort> line) const {
    // The door speaks code page 437; a caller's terminal that takes UTF-8
    // gets it below the send buffer, so every way of sending is converted.
    if (ports_.utf8Caller) line = runtime::utf8CallerLine(std::move(line));
    return std::make_unique<runtime::BufferedSerialPort>(std::move(line), lineSystem);
}

}  // namespace vantrell::platform
