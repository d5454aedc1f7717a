#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "model/errors.hpp"
#include "setupfiles/drop_file.hpp"
#include "setupfiles/serial_setup.hpp"
#include "support/bounded_child.hpp"
#include "support/door_fixture.hpp"
#include "supervise/call_clock.hpp"

namespace vantrell::testing {

using setupfiles::buildOpenText;
using setupfiles::setUpSerialLine;
using setupfiles::speedForCode;
using setupfiles::speedForOtherBoardsCode;
namespace {

class SerialSetupTest : public DoorTest {
protected:
    // Sets the drop-file lines and configuration, runs the set-up and gives
    // the error number (0 when it succeeded).
    int setUp(const std::string& version, const std::map<int, std::string>& lines, const std::string& lock = "NO") {
        resetState();
        s().commandLine = "van20.cfg";
        s().config.dropFilePath = "DOOR.SYS";
        s().config.bbsVersion = version;
        s().config.lockSpeed = lock;
        for (const auto& [n, text] : lines) s().dropFileLines[n] = text;
        try {
            setUpSerialLine();
        } catch (const model::RunTimeError& failure) {
            subject = failure.subject;
            return failure.number;
        }
        return 0;
    }

    std::string subject;  // of the last failure
};

TEST_F(SerialSetupTest, LocalMarkers) {
    struct Case {
        std::string version;
        std::map<int, std::string> lines;
        bool local;
    };
    const Case cases[] = {
        {"2", {{28, "LOCAL"}}, true}, {"2", {{28, "local"}, {29, "COM1"}}, false},
        {"3", {{1, "COM0:"}}, true},  {"3", {{1, "COM0"}}, false},
        {"4", {{28, "LOCAL"}}, true},
    };
    for (const Case& c : cases) {
        const int error = setUp(c.version, c.lines);
        EXPECT_EQ(s().localMode == 1, c.local) << c.version << " " << error;
        if (c.local) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(s().speedLabel, "Local");
            EXPECT_EQ(s().ansiColourTable[14], "") << "no colour strings in a local run";
            EXPECT_EQ(s().mcrAddress, 0);
        }
    }
}

TEST_F(SerialSetupTest, OpenTextsSpeedsAndLabels) {
    struct Case {
        const char* name;
        std::string version;
        std::map<int, std::string> lines;
        std::string lock;
        std::string openText;
        std::string label;
        double mcr;
        double msr;
    };
    // clang-format off
    const Case cases[] = {
        {"3.x unlocked", "3", {{1, "COM1:"}, {2, "2400"}, {3, "8"}}, "NO", "COM1:2400,N,8,1,CS,DS,CD", "2400", 1020, 1022},
        {"2.x code 3", "2", {{29, "COM2"}, {2, "3"}, {27, "8N1"}}, "NO", "COM2:9600,N,8,1,CS,DS,CD", "9600", 764, 766},
        {"2.x empty code is 2400", "2", {{29, "COM1"}, {27, "7"}}, "no", "COM1:2400,E,7,1,CS,DS,CD", "2400", 1020, 1022},
        {"2.x a speed instead of a code", "2", {{29, "COM1"}, {2, "2400"}, {27, "8"}}, "NO", "COM1:,N,8,1,CS,DS,CD", "", 1020, 1022},
        {"locked speed", "2", {{29, "COM1"}, {2, "0"}, {27, "8"}}, "19200", "COM1:19200,N,8,1,CS,DS,CD", "2400", 1020, 1022},
        {"3.x locked, 7 bits", "3", {{1, "COM2:"}, {2, "2400"}, {3, "7"}}, "19200", "COM2:19200,E,7,1,CS,DS,CD", "2400", 764, 766},
        {"unknown format", "2", {{29, "COM1"}, {2, "1"}, {27, "X"}}, "NO", "COM1:300", "300", 1020, 1022},
        {"3.x format line must be one character", "3", {{1, "COM1:"}, {2, "1200"}, {3, "8N1"}}, "NO", "COM1:1200", "1200", 1020, 1022},
        {"code 4", "2", {{29, "COM1"}, {2, "4"}, {27, "8"}}, "NO", "COM1:19200,N,8,1,CS,DS,CD", "19200", 1020, 1022},
        {"3.x fast modem", "3", {{1, "COM2:"}, {2, "115200"}, {3, "8"}}, "NO", "COM2:115200,N,8,1,CS,DS,CD", "115200", 764, 766},
        {"locked above 19200", "2", {{29, "COM1"}, {2, "4"}, {27, "8"}}, "38400", "COM1:38400,N,8,1,CS,DS,CD", "19200", 1020, 1022},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setUp(c.version, c.lines, c.lock), 0);
        EXPECT_EQ(buildOpenText(), c.openText);
        EXPECT_EQ(s().speedLabel, c.label);
        EXPECT_EQ(s().mcrAddress, c.mcr);
        EXPECT_EQ(s().msrAddress, c.msr);
        EXPECT_EQ(s().ansiColourTable[14], colour(14));
        ASSERT_TRUE(machine.openedWith.has_value());
    }
}

TEST_F(SerialSetupTest, SpeedCodes) {
    EXPECT_EQ(speedForCode(0), "2400");
    EXPECT_EQ(speedForCode(1), "300");
    EXPECT_EQ(speedForCode(2), "1200");
    EXPECT_EQ(speedForCode(3), "9600");
    EXPECT_EQ(speedForCode(4), "19200");
    EXPECT_EQ(speedForCode(5), "");
    EXPECT_EQ(speedForCode(2.5), "");
    EXPECT_EQ(speedForCode(-1), "");
    // Past WILDCAT!'s codes, as other boards write CALLINFO.BBS.
    EXPECT_EQ(speedForOtherBoardsCode(6, "115200"), "38400");
    EXPECT_EQ(speedForOtherBoardsCode(7, "115200"), "115200");
    EXPECT_EQ(speedForOtherBoardsCode(5, "115200"), "");
    EXPECT_EQ(speedForOtherBoardsCode(8, "115200"), "");
}

// A CALLINFO.BBS of a board that writes codes past WILDCAT!'s: the status
// bar shows the speed they stand for; WILDCAT!'s own codes are untouched.
// Line 31 is the board's DTE rate and line 32 a flag, as Synchronet writes
// them.
TEST_F(SerialSetupTest, OtherBoardsSpeedCodesAreShownAsTheirSpeeds) {
    struct Case {
        std::string code;
        std::string line31;
        std::string label;
        std::string openText;
    };
    const Case cases[] = {
        {"6", "", "38400", "COM1:38400,N,8,1,CS,DS,CD"},         {"7", "57600", "57600", "COM1:57600,N,8,1,CS,DS,CD"},
        {"7", "115200", "115200", "COM1:115200,N,8,1,CS,DS,CD"}, {"5", "", "Local", "COM1:,N,8,1,CS,DS,CD"},
        {"0", "115200", "2400", "COM1:2400,N,8,1,CS,DS,CD"},     {"8", "115200", "", "COM1:,N,8,1,CS,DS,CD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " " + c.line31);
        EXPECT_EQ(setUp("2", {{29, "COM1"}, {2, c.code}, {27, "8"}, {31, c.line31}, {32, "FALSE"}}), 0) << subject;
        EXPECT_EQ(s().speedLabel, c.label);
        EXPECT_EQ(buildOpenText(), c.openText);
    }
}

// Boards other than WILDCAT! name the port in forms of their own: DOOR.SYS
// without the colon, CALLINFO.BBS line 29 as the bare port number. Each
// form counts only in its own file, and COM0 without the colon is no local
// marker.
TEST_F(SerialSetupTest, OtherBoardsPortFormsAreThosePorts) {
    struct Case {
        std::string version;
        std::string portLine;
        int error;
        std::string openText;
        double mcr;
    };
    // clang-format off
    const Case cases[] = {
        {"2", "1", 0, "COM1:9600,N,8,1,CS,DS,CD", 1020},
        {"2", "2", 0, "COM2:9600,N,8,1,CS,DS,CD", 764},
        {"2", "4", model::kFileNotFound, "", 0},  // COM4: its COM4.DEF is read
        {"2", "0", model::kBadFileName, "", 0},
        {"2", "5", model::kBadFileName, "", 0},
        {"2", "COM1:", model::kBadFileName, "", 0},
        {"3", "COM1", 0, "COM1:9600,N,8,1,CS,DS,CD", 1020},
        {"3", "COM2", 0, "COM2:9600,N,8,1,CS,DS,CD", 764},
        {"3", "COM3", model::kFileNotFound, "", 0},  // COM3: its COM3.DEF is read
        {"3", "COM0", model::kBadFileName, "", 0},
        {"3", "COM5", model::kBadFileName, "", 0},
        {"3", "1", model::kBadFileName, "", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + c.portLine);
        machine.openedWith.reset();
        const int portLine = c.version == "3" ? 1 : 29;
        const std::string speed = c.version == "3" ? "9600" : "3";
        const int formatLine = c.version == "3" ? 3 : 27;
        EXPECT_EQ(setUp(c.version, {{portLine, c.portLine}, {2, speed}, {formatLine, "8"}}), c.error) << subject;
        EXPECT_EQ(s().localMode, 0);
        EXPECT_EQ(s().mcrAddress, c.mcr);
        ASSERT_EQ(machine.openedWith.has_value(), c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(buildOpenText(), c.openText);
        }
    }
}

// A board that writes the local marker for a door it runs on standard
// input/output: a COM0= line gives the run that line; without one, the
// local run begins only where the machine lets it.
TEST_F(SerialSetupTest, LocalMarkerWithALineForIt) {
    machine.mapsLocal = true;
    EXPECT_EQ(setUp("3", {{1, "COM0:"}, {2, "38400"}, {3, "8"}}), 0);
    EXPECT_EQ(s().localMode, 0);
    EXPECT_EQ(s().speedLabel, "38400");
    EXPECT_EQ(s().ansiColourTable[14], colour(14));
    ASSERT_TRUE(machine.openedWith.has_value());
    EXPECT_EQ(machine.openedWith->handover, model::Handover::LocalMarker);
    EXPECT_EQ(machine.openedWith->speed, 38400);
    EXPECT_EQ(machine.openedWith->dataBits, 8);
    EXPECT_EQ(machine.localRunsBegun, 0);

    machine.openedWith.reset();
    EXPECT_EQ(setUp("2", {{28, "LOCAL"}, {2, "5"}}), 0);
    EXPECT_EQ(s().localMode, 0);
    EXPECT_EQ(s().speedLabel, "Local") << "a local call's code";
    ASSERT_TRUE(machine.openedWith.has_value());
    EXPECT_EQ(machine.openedWith->speed, 0) << "no speed: a board's stdio line only shows one";

    machine.openedWith.reset();
    EXPECT_EQ(setUp("2", {{28, "LOCAL"}, {2, "7"}, {31, "57600"}, {32, "FALSE"}}), 0) << subject;
    EXPECT_EQ(s().speedLabel, "57600");
    ASSERT_TRUE(machine.openedWith.has_value());
    EXPECT_EQ(machine.openedWith->speed, 57600);

    machine.mapsLocal = false;
    machine.openedWith.reset();
    machine.localRunFailure = model::kBadFileNumber;
    EXPECT_EQ(setUp("3", {{1, "COM0:"}}), model::kBadFileNumber);
    EXPECT_EQ(machine.localRunsBegun, 1);
    EXPECT_FALSE(machine.openedWith.has_value());
}

// The files WWIV 5.9 writes, byte for byte (its CALLINFO.BBS mixes CR LF
// and LF line ends): each names COM1 in its own form.
TEST_F(SerialSetupTest, WwivsFilesAreReadAsTheyAreWritten) {
    struct Case {
        std::string file;
        std::string version;
        std::string bytes;
        std::string openText;
        std::string label;
    };
    // clang-format off
    const Case cases[] = {
        {"callinfo.bbs", "2",
         "Carl Caller\r\n3\r\n \r\n10\r\n58\r\nCOLOR\r\nX\r\n2\r\n786\r\n13:07\r\n0\r\nABCD\r\n0\r\n0\r\n0\r\n"
         "0\r\n555-123-4567\n01/04/27 00:01\nEXPERT\nN\n01/04/27\n2\n25\n1\n0\n0\n8N1\nREMOTE\n1\n01/01/80\r\n"
         "38400\r\n",
         "COM1:9600,N,8,1,CS,DS,CD", "9600"},
        {"door.sys", "3",
         "COM1\n38400\n8\n1\n38400\nY\nN\nN\nN\nCarl Caller\nSchenectady, NY\n555-123-4567\nCarl Caller\nX\n"
         "10\n2\n01/04/27\n3480\n58\nGR\n25\nN\n1,2,3\n0\n12/31/99\n2\nY\n0\n0\n0\n0\n01/01/80\n"
         "/root/wwiv/bbs/data\n/root/wwiv/bbs/gfiles\nSam Sysop\nCARL CALLER\n00:01\nY\nN\nN\n7\n0\n01/04/27\n"
         "13:07\n00:01\n99\n0\n0\n0\n\n6\n0\n",
         "COM1:38400,N,8,1,CS,DS,CD", "38400"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        resetState();
        machine.openedWith.reset();
        writeFile(c.file, c.bytes);
        s().commandLine = "van20.cfg";
        s().config.dropFilePath = c.file;
        s().config.bbsVersion = c.version;
        s().config.lockSpeed = "NO";
        try {
            setupfiles::readDropFile();
            setUpSerialLine();
        } catch (const model::RunTimeError& failure) {
            ADD_FAILURE() << failure.number << ": " << failure.subject;
            continue;
        }
        EXPECT_EQ(s().userName, "Carl Caller");
        EXPECT_EQ(buildOpenText(), c.openText);
        EXPECT_EQ(s().speedLabel, c.label);
        EXPECT_EQ(s().mcrAddress, 1020);
        EXPECT_EQ(supervise::callerMinutes(), 58);
        ASSERT_TRUE(machine.openedWith.has_value());
        EXPECT_EQ(machine.openedWith->port, 1);
    }
}

TEST_F(SerialSetupTest, RegisterAddressFiles) {
    writeFile("COM3.DEF", "1004\r\n1006\r\nignored\r\n");
    EXPECT_EQ(setUp("3", {{1, "COM3:"}, {2, "2400"}, {3, "8"}}), 0);
    EXPECT_EQ(s().mcrAddress, 1004);
    EXPECT_EQ(s().msrAddress, 1006);
    EXPECT_EQ(machine.openedWith->port, 3);

    EXPECT_EQ(setUp("2", {{29, "COM4"}, {27, "8"}}), model::kFileNotFound) << "no COM4.DEF";
    writeFile("COM4.DEF", "1004\r\n");
    EXPECT_EQ(setUp("2", {{29, "COM4"}, {27, "8"}}), model::kInputPastEnd) << "one line only";
    ASSERT_EQ(::unlink("COM4.DEF"), 0);
    ASSERT_EQ(::mkfifo("COM4.DEF", 0644), 0);
    EXPECT_EQ(resultInBoundedChild([&] { return setUp("2", {{29, "COM4"}, {27, "8"}}); }), 75) << "a FIFO";
}

// A file that names no UART's modem control register (base+4) and modem
// status register (base+6) would leave the door waiting for clear-to-send
// for ever: it is reported at the start as a bad setting.
TEST_F(SerialSetupTest, RegisterAddressesMustNameAUartsModemRegisters) {
    struct Case {
        std::string file;
        int error;
    };
    const Case cases[] = {
        {"1004\r\n1006\r\n", 0},     {" 1004 \r\n1006.4\r\n", 0},  // a number as the number reader takes it, rounded
        {"1012\r\n1006\r\n", 0},  // the registers of two UARTs work as they name the same line
        {"&H3EC\r\n&H3EE\r\n", 0},   {"junk\r\n\r\n", 64},        {"1004\r\n\r\n", 64},
        {"\r\n1006\r\n", 64},        {"1006\r\n1004\r\n", 64},  // the two lines swapped
        {"1004\r\n1004\r\n", 64},    {"1000\r\n1002\r\n", 64},    {"-1004\r\n-1006\r\n", 64},
        {"66540\r\n66542\r\n", 64},   // past the last port address
        {"1E300\r\n-1D300\r\n", 64},  // beyond any whole number the address could round to
    };
    for (const Case& c : cases) {
        writeFile("COM3.DEF", c.file);
        machine.openedWith.reset();
        EXPECT_EQ(setUp("3", {{1, "COM3:"}, {2, "2400"}, {3, "8"}}), c.error) << c.file;
        EXPECT_EQ(machine.openedWith.has_value(), c.error == 0) << c.file;
    }
}

TEST_F(SerialSetupTest, Failures) {
    EXPECT_EQ(setUp("2", {{29, "COM5"}, {27, "8"}}), model::kBadFileName) << "a port the service does not know";
    EXPECT_EQ(s().mcrAddress, 0);
    EXPECT_EQ(setUp("2", {{27, "8"}}), model::kBadFileName) << "empty port name";
    EXPECT_EQ(setUp("3", {{1, "COM1:"}, {2, "33600"}, {3, "8"}}), model::kBadFileName)
        << "a speed the service does not accept";
    EXPECT_EQ(setUp("2", {{29, "com1"}, {27, "8"}}), model::kBadFileName);
    machine.openFailure = model::kDeviceUnavailable;
    EXPECT_EQ(setUp("3", {{1, "COM1:"}, {2, "2400"}, {3, "8"}}), model::kDeviceUnavailable);
}

// A setting the line cannot take names the text it rejected and the file
// and line it came from, also when a configuration read as 2.x by mistake
// is why.
TEST_F(SerialSetupTest, ARejectedSettingNamesItsTextAndFile) {
    struct Case {
        const char* name;
        std::string version;
        std::map<int, std::string> lines;
        std::string lock;
        std::string subject;
    };
    // clang-format off
    const Case cases[] = {
        {"not a port", "3", {{1, "Name:\tvantrell"}, {2, "2400"}}, "NO",
         "DOOR.SYS line 1: port \"Name:\\x09vantrell\" is not COM1: to COM4:"},
        {"2.x port", "2", {{29, "COM5"}, {27, "8"}}, "NO", "DOOR.SYS line 29: port \"COM5\" is not COM1 to COM4"},
        {"a speed the door does not take", "3", {{1, "COM1:"}, {2, "33600"}, {3, "8"}}, "NO",
         "DOOR.SYS line 2: speed \"33600\" is not a speed the door takes"},
        {"another board's speed", "2", {{29, "COM1"}, {2, "7"}, {27, "8"}, {31, "14400"}, {32, "FALSE"}}, "NO",
         "DOOR.SYS line 31: speed \"14400\" is not a speed the door takes"},
        {"locked speed", "3", {{1, "COM1:"}, {2, "2400"}, {3, "8"}}, "19201",
         "van20.cfg line 5: locked speed \"19201\" is not a speed the door takes"},
        {"a speed as the version", "19200", {{1, "COM1:"}, {2, "19200"}, {3, "8"}}, "NO",
         "DOOR.SYS line 29: port \"\" is not COM1 to COM4 (van20.cfg line 6 gives the WILDCAT! version \"19200\", "
         "read as 2: 2 or 3 is meant)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setUp(c.version, c.lines, c.lock), model::kBadFileName);
        EXPECT_EQ(subject, c.subject);
    }
    writeFile("COM3.DEF", "junk\r\n1006\r\n");
    EXPECT_EQ(setUp("3", {{1, "COM3:"}, {2, "2400"}, {3, "8"}}), model::kBadFileName);
    EXPECT_EQ(subject,
              "COM3.DEF: \"junk\" and \"1006\" are not a UART's modem control and modem status addresses (base+4 "
              "and base+6, with a base that is a multiple of 8, each at most 65535)");
}

// Any regular file may be named as the drop file; what it holds is named
// when the door cannot use it.
TEST_F(SerialSetupTest, AFileThatIsNoDropFileIsNamed) {
    s().config.dropFilePath = "/proc/self/status";
    s().config.bbsVersion = "3";
    s().config.lockSpeed = "NO";
    int error = 0;
    try {
        setupfiles::readDropFile();
        setUpSerialLine();
    } catch (const model::RunTimeError& failure) {
        error = failure.number;
        subject = failure.subject;
    }
    EXPECT_EQ(error, model::kBadFileName);
    EXPECT_EQ(subject.rfind("/proc/self/status line 1: port \"Name:", 0), 0u) << subject;
}

}  // namespace
}  // namespace vantrell::testing
