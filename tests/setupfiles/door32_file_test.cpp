#include "runtime/door_session.hpp"
#include "setupfiles/door32_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/errors.hpp"
#include "setupfiles/drop_file.hpp"
#include "setupfiles/serial_setup.hpp"
#include "supervise/call_clock.hpp"
#include "support/door_fixture.hpp"
#include "support/expected_bytes.hpp"

namespace vantrell::testing {

using setupfiles::namesDoor32File;
using setupfiles::readDropFile;
using setupfiles::setUpSerialLine;
namespace {

// A DOOR32.SYS as a board writes it: comm type, handle, speed, board, record
// number, real name, handle, security, minutes, emulation, node.
std::string door32Text(const std::string& commType, const std::string& handle, const std::string& speed) {
    return commType + "\r\n" + handle + "\r\n" + speed +
           "\r\nMystic BBS 1.12\r\n17\r\nJane Caller\r\njc\r\n20\r\n42\r\n1\r\n3\r\n";
}

class Door32Test : public DoorTest {
protected:
    // Reads `text` as the file `name` with board version `version` and sets
    // the line up; the error number, or 0.
    int runWith(const std::string& text, const std::string& version = "3", const std::string& lock = "NO",
                const std::string& name = "DOOR32.SYS") {
        resetState();
        machine.openedWith.reset();
        writeFile(name, text);
        s().config.dropFilePath = name;
        s().config.bbsVersion = version;
        s().config.lockSpeed = lock;
        try {
            readDropFile();
            setUpSerialLine();
        } catch (const model::RunTimeError& failure) {
            subject = failure.subject;
            return failure.number;
        }
        return 0;
    }

    std::string subject;  // of the last failure
};

TEST(Door32NameTest, IsTheFileNameInAnyCase) {
    for (const char* path : {"DOOR32.SYS", "door32.sys", "/bbs/node1/Door32.Sys", "../x/DOOR32.SYS"}) {
        EXPECT_TRUE(namesDoor32File(path)) << path;
    }
    for (const char* path : {"DOOR.SYS", "DOOR32.SYS.bak", "/bbs/DOOR32.SYS/DOOR.SYS", "XDOOR32.SYS", ""}) {
        EXPECT_FALSE(namesDoor32File(path)) << path;
    }
}

// Whatever version the configuration names, the file's own lines count:
// the real name of line 6, the minutes of line 9, the speed of line 3.
TEST_F(Door32Test, TakesNameMinutesAndSpeedFromItsOwnLines) {
    for (const char* version : {"2", "3"}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(runWith(door32Text("2", "7", "38400"), version), 0);
        EXPECT_TRUE(runtime::session().run.door32File);
        EXPECT_EQ(s().userName, "Jane Caller");
        EXPECT_EQ(supervise::callerMinutes(), 42);
        EXPECT_EQ(s().speedLabel, "38400");
        EXPECT_EQ(s().localMode, 0);
        EXPECT_EQ(s().ansiColourTable[14], colour(14));
    }
    // A DOOR.SYS beside it is still read as WILDCAT! wrote it.
    ASSERT_EQ(runWith(door32Text("2", "7", "38400"), "3", "NO", "DOOR.SYS"), model::kBadFileName);
    EXPECT_FALSE(runtime::session().run.door32File);
}

TEST_F(Door32Test, CommTypeChoosesTheLine) {
    struct Case {
        const char* name;
        std::string commType, handle, speed, lock;
        int error;
        int openedType;  // -1: nothing opened
        int openedHandle;
        int openedSpeed;
        std::string label;
    };
    // clang-format off
    const Case cases[] = {
        {"standard input/output", "0", "-1", "38400", "NO", 0, 0, -1, 38400, "38400"},
        {"standard input/output, speed only shown", "0", "-1", "0", "NO", 0, 0, -1, 0, "0"},
        {"serial", "1", "5", "115200", "NO", 0, 1, 5, 115200, "115200"},
        {"serial, locked lower", "1", "5", "57600", "19200", 0, 1, 5, 19200, "57600"},
        {"telnet", "2", "9", "38400", "NO", 0, 2, 9, 38400, "38400"},
        {"telnet speed is only shown", "2", "9", "33600", "NO", 0, 2, 9, 0, "33600"},
        {"telnet, no speed", "2", "9", "", "NO", 0, 2, 9, 0, ""},
        {"handle -1 reaches the machine", "2", "-1", "38400", "NO", 0, 2, -1, 38400, "38400"},
        {"no handle", "2", "socket", "38400", "NO", 0, 2, -1, 38400, "38400"},
        {"serial needs a speed it can run at", "1", "5", "33600", "NO", 64, -1, 0, 0, "33600"},
        {"serial without a speed", "1", "5", "", "NO", 64, -1, 0, 0, ""},
        {"unknown comm type", "3", "5", "38400", "NO", 64, -1, 0, 0, ""},
        {"empty comm type", "", "5", "38400", "NO", 64, -1, 0, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runWith(door32Text(c.commType, c.handle, c.speed), "3", c.lock), c.error);
        EXPECT_EQ(s().speedLabel, c.label);
        EXPECT_EQ(s().localMode, c.label == "Local" ? 1 : 0);
        ASSERT_EQ(machine.openedWith.has_value(), c.openedType >= 0);
        if (!machine.openedWith) continue;
        EXPECT_EQ(machine.openedWith->port, 0);
        EXPECT_EQ(machine.openedWith->handover, model::Handover::Door32);
        EXPECT_EQ(machine.openedWith->inheritedCommType, c.openedType);
        EXPECT_EQ(machine.openedWith->inheritedHandle, c.openedHandle);
        EXPECT_EQ(machine.openedWith->speed, c.openedSpeed);
        EXPECT_EQ(machine.openedWith->dataBits, 8);
        EXPECT_EQ(machine.openedWith->parity, 'N');
        EXPECT_EQ(machine.openedWith->ctsTimeoutMs, 0) << "the door watches the lines itself";
        // The door reads and writes the line's modem registers as COM1's.
        EXPECT_EQ(s().msrAddress, 1022);
        EXPECT_EQ(s().mcrAddress, 1020);
    }
}

// The minutes of line 9 set the call clock: without a whole number there the
// caller would be thrown out at once with the time limit. The run stops at
// start instead, before the line opens, naming the line's text and the file.
TEST_F(Door32Test, MinutesLeftMustBeAWholeNumber) {
    struct Case {
        const char* name;
        std::string text;  // the whole file
        int error;
        const char* said;
    };
    const std::string firstEight = "2\r\n7\r\n38400\r\nMystic BBS 1.12\r\n17\r\nJane Caller\r\njc\r\n20\r\n";
    const Case cases[] = {
        {"eight lines", firstEight, 64, "DOOR32.SYS: the minutes left (line 9) are missing"},
        {"empty", firstEight + "\r\n1\r\n3\r\n", 64, "DOOR32.SYS: the minutes left (line 9) are missing"},
        {"words", firstEight + "forty\r\n", 64,
         "DOOR32.SYS: the minutes left (line 9) \"forty\" are not a whole number"},
        {"a letter O", firstEight + "4O\r\n", 64, "(line 9) \"4O\" are not"},
        {"a unit after it", firstEight + "42 min\r\n", 64, "(line 9) \"42 min\" are not"},
        {"none left", firstEight + "0\r\n", 0, ""},
        {"blanks around", firstEight + " 42 \r\n", 0, ""},
        {"past the bar's figures", firstEight + "100000\r\n", 0, ""},
        {"overdrawn", firstEight + "-5\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        subject.clear();
        EXPECT_EQ(runWith(c.text), c.error);
        EXPECT_NE(subject.find(c.said), std::string::npos) << subject;
        EXPECT_EQ(machine.openedWith.has_value(), c.error == 0) << "the line opens only with the minutes known";
    }
}

// A board's name on line 4 says how it writes the file: WWIV 5 counts the
// time left in seconds; any other board, and another WWIV, in minutes.
TEST_F(Door32Test, WwivFivesTimeLeftIsInSeconds) {
    struct Case {
        std::string board;
        std::string timeLeft;
        double minutes;
    };
    const Case cases[] = {
        {"WWIV 5.9.0", "3480", 58},    {"wwiv 5.7", "3480", 58},       {"WWIV 5", "90", 1.5},
        {"WWIV 4.30", "58", 58},       {"WWIV 50.1", "58", 58},        {"WWIVnet 5.9", "58", 58},
        {"Mystic BBS 1.12", "58", 58}, {"Synchronet 3.22a", "58", 58}, {"", "58", 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        ASSERT_EQ(runWith("2\r\n7\r\n38400\r\n" + c.board + "\r\n17\r\nJane Caller\r\njc\r\n20\r\n" + c.timeLeft +
                          "\r\n1\r\n3\r\n"),
                  0);
        EXPECT_EQ(supervise::callerMinutes(), c.minutes);
    }
    // The file WWIV 5.9 writes, byte for byte: 58 minutes, so the call ends
    // after 57, as it does for a board that counts minutes.
    ASSERT_EQ(
        runWith("0\n4\n38400\nWWIV 5.9.0\n2\nCarl Caller\nCARL CALLER\n10\n3480\n1\n1\n", "2", "NO", "door32.sys"), 0);
    EXPECT_EQ(s().userName, "Carl Caller");
    EXPECT_EQ(s().speedLabel, "38400");
    supervise::startCallClock();
    EXPECT_EQ(s().callEnd - s().callStart, 57 * 60);
    // Its seconds are held to the same rule as minutes.
    EXPECT_EQ(runWith("2\r\n7\r\n38400\r\nWWIV 5.9.0\r\n17\r\nJane Caller\r\njc\r\n20\r\n\r\n"), model::kBadFileName);
    EXPECT_EQ(subject, "DOOR32.SYS: the seconds left (line 9) are missing");
}

// Synchronet speaks telnet to the caller itself and hands a socket door the
// caller's bytes only: its comm type 2 socket is a bare one. Every other
// board's socket, and Synchronet's other comm types, are not.
TEST_F(Door32Test, SynchronetsSocketIsBare) {
    struct Case {
        std::string commType;
        std::string board;
        bool bare;
    };
    const Case cases[] = {
        {"2", "Synchronet BBS for Linux  Version 3.22a", true},
        {"2", "synchronet 3.21e", true},
        {"2", "  SYNCHRONET", true},
        {"2", "SynchronetX 1.0", false},
        {"2", "Mystic BBS 1.12", false},
        {"2", "ENiGMA 0.5", false},
        {"2", "BBS: Synchronet", false},
        {"2", "", false},
        {"1", "Synchronet BBS for Linux  Version 3.22a", false},
        {"0", "Synchronet BBS for Linux  Version 3.22a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commType + " " + c.board);
        ASSERT_EQ(runWith(c.commType + "\n5\n38400\n" + c.board + "\n1\nJohn Doe\nJohnny\n50\n60\n1\n1\n"), 0);
        ASSERT_TRUE(machine.openedWith.has_value());
        EXPECT_EQ(machine.openedWith->bareSocket, c.bare);
        EXPECT_EQ(machine.openedWith->inheritedCommType, std::stoi(c.commType));
        EXPECT_EQ(supervise::callerMinutes(), 60) << "Synchronet counts minutes";
    }
}

// The machine reports a handle that is no whole number as the file has it.
TEST_F(Door32Test, AHandleThatIsNoNumberReachesTheMachineAsWritten) {
    struct Case {
        const char* handle;
        std::optional<std::string> unreadable;
    };
    for (const Case& c : {Case{"0x3", "0x3"}, Case{" 3 4 ", "3 4"}, Case{"99999999999", "99999999999"}, Case{"", ""},
                          Case{"7", std::nullopt}, Case{" -1", std::nullopt}}) {
        SCOPED_TRACE(c.handle);
        ASSERT_EQ(runWith(door32Text("1", c.handle, "38400")), 0);
        ASSERT_TRUE(machine.openedWith);
        EXPECT_EQ(machine.openedWith->unreadableHandle, c.unreadable);
    }
}

// A serial line's speed it cannot run at is named with its file and line.
TEST_F(Door32Test, ASerialSpeedItCannotRunAtIsNamed) {
    EXPECT_EQ(runWith(door32Text("1", "5", "33600")), model::kBadFileName);
    EXPECT_EQ(subject, "DOOR32.SYS line 3: speed \"33600\" is not one a serial line runs at");
}

TEST_F(Door32Test, AFailedOpenGoesToTheTrap) {
    machine.openFailure = model::kBadFileNumber;
    EXPECT_EQ(runWith(door32Text("2", "7", "38400")), model::kBadFileNumber);
}

}  // namespace
}  // namespace vantrell::testing
