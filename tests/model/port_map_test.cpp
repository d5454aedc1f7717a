/*
 * Pins how a port settings text becomes a PortMap and what the map then answers. Ports the text
 * leaves out keep the targets of defaultPortMap, so the tests hold named ports against the text
 * and the others against the defaults. COM1 to COM4 are read through forPort, while the COM0,
 * DOOR32, character set and switch lines show up as fields of their own. A text that breaks a rule
 * yields no map but a PortMapError, whose wording is compared in full, line number included.
 */
#include "model/port_map.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/errors.hpp"
#include "support/port_map_text.hpp"

namespace vantrell::model {
namespace {

using testing::parsePortMap;

PortTarget device(const std::string& path) { return PortTarget{LineKind::Device, path}; }
PortTarget stdio() { return PortTarget{LineKind::Stdio, ""}; }
PortTarget telnet() { return PortTarget{LineKind::Telnet, ""}; }
PortTarget socket() { return PortTarget{LineKind::Socket, ""}; }

// COM numbers start at 1 and the device numbers at 0, so COM4 is /dev/ttyS3.
TEST(PortMapTest, DefaultsAreTheFourSerialDevices) {
    const PortMap map = defaultPortMap();
    EXPECT_EQ(map.forPort(1), device("/dev/ttyS0"));
    EXPECT_EQ(map.forPort(2), device("/dev/ttyS1"));
    EXPECT_EQ(map.forPort(3), device("/dev/ttyS2"));
    EXPECT_EQ(map.forPort(4), device("/dev/ttyS3"));
}

TEST(PortMapTest, ForPortOutsideOneToFourIsError64) {
    const PortMap map = defaultPortMap();
    for (int n : {0, 5, -1}) {
        try {
            map.forPort(n);
            // Reached only when forPort returns. The failure is recorded without leaving the loop,
            // so the remaining numbers are still tried.
            ADD_FAILURE() << "port " << n << " accepted";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, model::kBadFileName);
        }
    }
}

struct GoodCase {
    const char* label;
    std::string text;
    // The port the text changes, or 0 when it changes none. No n from 1 to 4 equals 0, so each
    // port is then held against its default and the empty target is not used.
    int port;
    PortTarget target;
};

class PortMapAcceptsTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(PortMapAcceptsTest, OverridesOnePortAndKeepsTheOthers) {
    const PortMap map = parsePortMap(GetParam().text);
    const PortMap defaults = defaultPortMap();
    for (int n = 1; n <= 4; ++n) {
        // For COM3=stdio, n = 3 expects stdio while 1, 2 and 4 expect /dev/ttyS0, /dev/ttyS1 and
        // /dev/ttyS3, which catches a line that spills over into another port.
        const PortTarget& want = n == GetParam().port ? GetParam().target : defaults.forPort(n);
        EXPECT_EQ(map.forPort(n), want) << "COM" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PortMapAcceptsTest,
    ::testing::Values(GoodCase{"Empty", "", 0, {}},
                      GoodCase{"OnlyCommentsAndBlanks", "# ports\n\n   \n  # COM1=nowhere\n", 0, {}},
                      GoodCase{"Device", "COM2=/dev/ttyUSB0", 2, device("/dev/ttyUSB0")},
                      GoodCase{"Stdio", "COM1=stdio\n", 1, stdio()},
                      GoodCase{"BlanksTrimmed", "  COM3 \t=\t /dev/pts/4  \n", 3, device("/dev/pts/4")},
                      GoodCase{"CrLfLines", "# local\r\nCOM4=/dev/ttyACM0\r\n\r\n", 4, device("/dev/ttyACM0")},
                      GoodCase{"LaterLineAfterComment", "#x\nCOM3=stdio", 3, stdio()},
                      GoodCase{"Telnet", "COM2=telnet", 2, telnet()}, GoodCase{"Socket", "COM3=socket", 3, socket()}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(PortMapTest, SeveralPortsInOneFile) {
    const PortMap map = parsePortMap("COM1=stdio\nCOM4=/dev/ttyUSB1\nCOM2=/dev/ttyUSB0\n");
    EXPECT_EQ(map.forPort(1), stdio());
    EXPECT_EQ(map.forPort(2), device("/dev/ttyUSB0"));
    EXPECT_EQ(map.forPort(3), device("/dev/ttyS2"));
    EXPECT_EQ(map.forPort(4), device("/dev/ttyUSB1"));
}

TEST(PortMapTest, Door32LineNamesTheLineOfADoor32Run) {
    struct Case {
        std::string text;
        std::optional<PortTarget> door32;
        // Also true for DOOR32 on telnet or socket, not just on stdio, and a stdio on COM1 counts
        // too. The row with nothing but device paths gives false.
        bool anyStdio;
    };
    const Case cases[] = {
        {"", std::nullopt, false},
        {"COM1=stdio", std::nullopt, true},
        {"DOOR32=stdio", stdio(), true},
        {"DOOR32 = telnet\r\n", telnet(), true},
        {"DOOR32=socket", socket(), true},
        {"# pty board\nDOOR32=/dev/ttyUSB0\nCOM1=/dev/ttyS1", device("/dev/ttyUSB0"), false},
    };
    for (const Case& c : cases) {
        const PortMap map = parsePortMap(c.text);
        EXPECT_EQ(map.door32, c.door32) << c.text;
        EXPECT_EQ(map.anyStdio(), c.anyStdio) << c.text;
    }
    // It leaves the COM ports as they were.
    EXPECT_EQ(parsePortMap("DOOR32=stdio").forPort(1), device("/dev/ttyS0"));
}

TEST(PortMapTest, Com0AndCharsetLines) {
    struct Case {
        std::string text;
        // What COM0 is set to. It stays empty without a COM0 line, unlike ports 1 to 4, which fall
        // back on a serial device.
        std::optional<PortTarget> local;
        // False both without a CHARSET line and for CP437, so the code page is the default.
        bool utf8;
        bool anyStdio;
    };
    const Case cases[] = {
        {"", std::nullopt, false, false},
        {"COM0=stdio", stdio(), false, true},
        {"COM0=/dev/ttyUSB0\nCHARSET=UTF-8", device("/dev/ttyUSB0"), true, false},
        {"CHARSET = CP437\r\n", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        const PortMap map = parsePortMap(c.text);
        EXPECT_EQ(map.local, c.local) << c.text;
        EXPECT_EQ(map.utf8Caller, c.utf8) << c.text;
        EXPECT_EQ(map.anyStdio(), c.anyStdio) << c.text;
        EXPECT_FALSE(map.door32) << c.text;
    }
}

// Both switches are checked in each row, so a line that sets the wrong one or resets the other
// shows up: LOCALSCREEN = OFF followed by COLOURCODES=ON must leave the screen off and the colours
// on.
TEST(PortMapTest, SwitchesAreOffUnlessOnAndLeaveEachOtherAlone) {
    struct Case {
        std::string text;
        bool colourCodes;
        bool localScreen;
    };
    const Case cases[] = {
        {"", false, false},
        {"COLOURCODES=ON", true, false},
        {"COLOURCODES = OFF\r\n", false, false},
        {"CHARSET=UTF-8\nCOLOURCODES=ON\nCOM1=stdio", true, false},
        {"LOCALSCREEN=ON", false, true},
        {"LOCALSCREEN = OFF\r\nCOLOURCODES=ON", true, false},
        {"COM1=/dev/ttyS1\nLOCALSCREEN=ON\nCOLOURCODES=ON", true, true},
    };
    for (const Case& c : cases) {
        const PortMap map = parsePortMap(c.text);
        EXPECT_EQ(map.colourCodes, c.colourCodes) << c.text;
        EXPECT_EQ(map.localScreen, c.localScreen) << c.text;
    }
}

struct BadCase {
    const char* label;
    std::string text;
    std::string message;
};

class PortMapRejectsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(PortMapRejectsTest, NamesTheLineAndTheFault) {
    try {
        parsePortMap(GetParam().text);
        ADD_FAILURE() << "accepted";
    } catch (const PortMapError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

// For a line with no usable name: no equals sign, nothing before it, an unknown or lower-case
// word, or COM without a number. COM with a number out of range, such as COM7, gets the unknown
// port message instead.
constexpr const char* kExpected = "expected COMn=TARGET, DOOR32=TARGET or CHARSET=UTF-8";
// For a value that is neither an absolute path nor one of the three words. The words are matched
// in lower case only, so STDIO falls here, as do ttyS0 and an empty value.
constexpr const char* kBadTarget = "target must be an absolute device path, stdio, telnet or socket";
// Follows the quoted target, hence the blank at its start. This fault is reported ahead of
// kBadTarget: "telnet # socat" is neither a path nor a known word, yet it gets this message. The
// rows wrap it in std::string because two C strings cannot be joined with +.
constexpr const char* kBlankInTarget = " holds a blank or # (a comment goes on a line of its own, starting with #)";

std::string line(int n, const std::string& problem) {
    return "vantrell.ports line " + std::to_string(n) + ": " + problem;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PortMapRejectsTest,
    ::testing::Values(
        BadCase{"NoEquals", "COM1 /dev/ttyS0", line(1, kExpected)},
        BadCase{"NoName", "=/dev/ttyS0", line(1, kExpected)}, BadCase{"NotAPort", "LPT1=/dev/lp0", line(1, kExpected)},
        BadCase{"LowerCaseName", "com1=/dev/ttyS0", line(1, kExpected)},
        BadCase{"NoNumber", "COM=/dev/ttyS0", line(1, kExpected)},
        BadCase{"CountsCommentsAndBlankLines", "# a\n\nCOM1=stdio\nbogus", line(4, kExpected)},
        BadCase{"CountsCrLfLines", "COM1=stdio\r\n\r\nbogus\r\n", line(3, kExpected)},
        BadCase{"Port7", "COM7=/dev/ttyS6", line(1, "unknown port COM7")},
        BadCase{"Com0GivenTwice", "COM0=stdio\nCOM0=stdio", line(2, "COM0 given twice")},
        BadCase{"Com0RelativeTarget", "COM0=tty", line(1, kBadTarget)},
        BadCase{"CharsetUnknown", "CHARSET=latin1", line(1, "CHARSET must be UTF-8 or CP437")},
        BadCase{"CharsetLowerCase", "CHARSET=utf-8", line(1, "CHARSET must be UTF-8 or CP437")},
        BadCase{"CharsetGivenTwice", "CHARSET=UTF-8\nCHARSET=CP437", line(2, "CHARSET given twice")},
        BadCase{"ColourCodesUnknown", "COLOURCODES=YES", line(1, "COLOURCODES must be ON or OFF")},
        BadCase{"ColourCodesLowerCase", "COLOURCODES=on", line(1, "COLOURCODES must be ON or OFF")},
        BadCase{"ColourCodesEmpty", "COLOURCODES=", line(1, "COLOURCODES must be ON or OFF")},
        BadCase{"ColourCodesGivenTwice", "COLOURCODES=ON\nCOLOURCODES=OFF", line(2, "COLOURCODES given twice")},
        BadCase{"LocalScreenUnknown", "LOCALSCREEN=YES", line(1, "LOCALSCREEN must be ON or OFF")},
        BadCase{"LocalScreenGivenTwice", "LOCALSCREEN=ON\nLOCALSCREEN=ON", line(2, "LOCALSCREEN given twice")},
        BadCase{"Port12", "COM12=/dev/ttyS0", line(1, "unknown port COM12")},
        BadCase{"RelativeTarget", "COM1=ttyS0", line(1, kBadTarget)},
        BadCase{"EmptyTarget", "COM1=", line(1, kBadTarget)},
        BadCase{"StdioUpperCase", "COM1=STDIO", line(1, kBadTarget)},
        BadCase{"GivenTwice", "COM2=stdio\nCOM1=stdio\nCOM2=/dev/ttyS1", line(3, "COM2 given twice")},
        BadCase{"Door32GivenTwice", "DOOR32=stdio\nDOOR32=telnet", line(2, "DOOR32 given twice")},
        BadCase{"Door32RelativeTarget", "DOOR32=ttyS0", line(1, kBadTarget)},
        BadCase{"Door32LowerCase", "door32=stdio", line(1, kExpected)},
        BadCase{"TelnetUpperCase", "COM1=TELNET", line(1, kBadTarget)},
        // A blank inside a target is the end of a path and the start of a mistake.
        BadCase{"BlanksInsideTarget", "COM1=/dev/my tty",
                line(1, "target \"/dev/my tty\"" + std::string(kBlankInTarget))},
        BadCase{"CommentAfterTheDevice", "COM1=/dev/ttyS9 # comment",
                line(1, "target \"/dev/ttyS9 # comment\"" + std::string(kBlankInTarget))},
        BadCase{"HashInTheDevice", "\nCOM2=/dev/ttyS1#2",
                line(2, "target \"/dev/ttyS1#2\"" + std::string(kBlankInTarget))},
        BadCase{"TwoWords", "DOOR32=/dev/ttyUSB0 /dev/ttyUSB1",
                line(1, "target \"/dev/ttyUSB0 /dev/ttyUSB1\"" + std::string(kBlankInTarget))},
        BadCase{"TabInsideTheTarget", "COM0=stdio\t#local",
                line(1, "target \"stdio\\x09#local\"" + std::string(kBlankInTarget))},
        BadCase{"CommentAfterAWord", "COM3=telnet # socat",
                line(1, "target \"telnet # socat\"" + std::string(kBlankInTarget))}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

}  // namespace
}  // namespace vantrell::model
