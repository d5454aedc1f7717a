// A caller's run of the built program: the caller on a pty named in
// vantrell.ports, or on standard input/output; the sysop's side headless, so
// the local screen comes out as text at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/watched_screen.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::AnyOf;
using ::testing::Eq;

const std::vector<std::string> kAnnouncement = {"Tonight: the door is open.", "", "Sysop is \xb2 in."};
const std::string kContinue = "] to continue...";

struct LineCase {
    const char* name;
    DropFileKind dropFile;
    bool onPty;  // else on standard input/output
};

void PrintTo(const LineCase& line, std::ostream* out) { *out << line.name; }

class CallerRunTest : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        caller = GetParam().onPty ? CallerLine::onPty() : CallerLine::onSocket();
    }

    void start() {
        CallerSetup setup;
        setup.dropFile = GetParam().dropFile;
        setup.portTarget = caller->portTarget();
        const std::string config = writeCallerSetup(node, setup);
        door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config}, caller->doorEnd());
        caller->closeDoorEnd();
    }

    // Waits for the caller to have all of `expected`, then compares exactly.
    void expectReceived(const std::string& expected) {
        caller->waitForBytes(expected.size());
        EXPECT_EQ(visible(caller->received()), visible(expected));
    }

    // The sysop's screen, as a console sees it to the end of the run.
    void watchScreen() {
        screen = std::make_unique<WatchedScreen>(node.path());
        ASSERT_TRUE(screen->attached()) << door->errors();
    }
    std::vector<std::string> localRows() const { return screen->lastRows(); }

    NodeDirectory node;
    std::unique_ptr<CallerLine> caller;
    std::unique_ptr<DoorProcess> door;
    std::unique_ptr<WatchedScreen> screen;
};

TEST_P(CallerRunTest, CallerGetsTheAnnouncementAndLeavesAtEnter) {
    node.writeAnnouncement(kAnnouncement);
    // As a line left behind by a program that wanted a hang-up on close.
    if (GetParam().onPty) {
        ASSERT_TRUE(caller->setHangUpOnClose());
    }
    start();

    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
    EXPECT_EQ(visible(caller->received()), visible(callerOpening(kAnnouncement)));
    // A session leader without a terminal that opened the line without
    // O_NOCTTY would have taken it as its controlling terminal.
    EXPECT_EQ(controllingTerminalOf(door->pid()), 0L);
    watchScreen();

    caller->send("\r");

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    expectReceived(callerOpening(kAnnouncement) + callerClosing());
    EXPECT_EQ(door->errors(), "");
    if (!GetParam().onPty) return;

    const std::optional<termios> modes = caller->lineModes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->c_cflag & HUPCL, 0u) << "closing the line must not drop the caller";

    std::vector<std::string> rows = localRows();
    ASSERT_EQ(rows.size(), 25u);
    std::vector<std::string> expected = titleRows();
    expected.insert(expected.end(),
                    {"Tonight: the door is open.", "", "Sysop is \u2593 in.", "", "Press [ENTER] to continue...", "",
                     "\u00ab Turning control over to door program.... Meeoow \u00bb"});
    expected.resize(23);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 23), expected);
    EXPECT_THAT(rows[23],
                AnyOf(Eq(statusBarTop("Jane Caller", "2400", 29)), Eq(statusBarTop("Jane Caller", "2400", 28))));
}

TEST_P(CallerRunTest, TypedTextIsEchoedAndBackspaceErases) {
    node.writeAnnouncement(kAnnouncement);
    start();
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();

    caller->send("ab\bc\r");

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    expectReceived(callerOpening(kAnnouncement) + "ab\b \bc" + callerClosing());
}

TEST_P(CallerRunTest, MissingAnnouncementIsReportedToTheCallerAndLogged) {
    const std::time_t started = std::time(nullptr);
    start();

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    const std::time_t ended = std::time(nullptr);
    expectReceived(callerMissingAnnouncement());
    const std::string log = node.read("vantrell.err").value_or("<none>");
    EXPECT_TRUE(isErrorLogLine(log, 53, started, ended)) << visible(log);
}

// Nothing reaches standard error while the door runs; after it, one line
// names the error and the file.
TEST_P(CallerRunTest, MissingCallerInformationFileIsNamedOnStandardError) {
    CallerSetup setup;
    setup.dropFile = GetParam().dropFile;
    setup.portTarget = caller->portTarget();
    const std::string config = writeCallerSetup(node, setup);
    const std::string dropFile =
        (node / (GetParam().dropFile == DropFileKind::DoorSys ? "DOOR.SYS" : "CALLINFO.BBS")).string();
    fs::remove(dropFile);
    door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config}, caller->doorEnd());
    caller->closeDoorEnd();

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_EQ(door->errors(), "vantrell: error 53 (File not found): " + dropFile + "\n");
    EXPECT_THAT(node.read("vantrell.err").value_or(""), ::testing::HasSubstr("Vantrell Door ERROR 53 at line 0 on "));
    // A board started it: its standard output (a board's log, or its caller)
    // gets no printout of the screen.
    EXPECT_EQ(door->output(), "");
}

TEST(CallerPortTest, PortThatCannotBeOpenedIsNamedOnStandardError) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    NodeDirectory node;
    CallerSetup setup;
    setup.portTarget = (node / "no-such-tty").string();
    const std::string config = writeCallerSetup(node, setup);
    DoorProcess door(node.path(), {config});

    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    EXPECT_EQ(door.errors(), "vantrell: error 68 (Device unavailable): " + setup.portTarget + "\n");
}

// A caller's line on standard output that takes no bytes (a full disk) is a
// fault of the line, not a hang-up: the run logs it and ends as an error trap
// ends, however often the way out tries to send again.
TEST(CallerPortTest, LineThatCannotBeWrittenIsLoggedAndTheRunEnds) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    NodeDirectory node;
    node.writeAnnouncement({"Tonight: the door is open."});
    CallerSetup setup;
    setup.portTarget = "stdio";
    const std::string config = writeCallerSetup(node, setup);
    // The input stays open while the door runs: the caller has not gone.
    const std::string command = "cd " + shellQuoted(node.path().string()) + " && (printf '\\r'; sleep 1) | " +
                                shellQuoted(doorBinary()) + " " + shellQuoted(config) + " > /dev/full 2> errors.log";
    const int raw = std::system(command.c_str());
    const std::string errors = node.read("errors.log").value_or("");
    ASSERT_TRUE(WIFEXITED(raw)) << errors;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << errors;
    EXPECT_EQ(errors.find("terminate"), std::string::npos) << errors;
    EXPECT_NE(errors.find("error 61 (Disk full)"), std::string::npos) << errors;
    EXPECT_NE(node.read("vantrell.err").value_or("").find("ERROR 61"), std::string::npos);
}

TEST_P(CallerRunTest, HangingUpAtThePromptEndsTheRun) {
    node.writeAnnouncement(kAnnouncement);
    start();
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
    watchScreen();

    caller->hangUp();

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    if (!GetParam().onPty) return;
    // The whole screen is cleared for the notice, centred on row 5.
    EXPECT_EQ(localRows(), (std::vector<std::string>{
                               "", "", "", "", std::string(18, ' ') + "Carrier Dropped - Returning to Night Owl BBS"}));
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerRunTest,
                         ::testing::Values(LineCase{"DoorSysOnPty", DropFileKind::DoorSys, true},
                                           LineCase{"CallInfoOnPty", DropFileKind::CallInfo, true},
                                           LineCase{"DoorSysOnStdio", DropFileKind::DoorSys, false}),
                         [](const ::testing::TestParamInfo<LineCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// One pty caller, for behaviour that does not depend on the kind of line.
class PtyCallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        caller = CallerLine::onPty();
    }

    void start() {
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{writeCallerSetup(node, setup)});
    }

    NodeDirectory node;
    std::unique_ptr<CallerLine> caller;
    std::unique_ptr<DoorProcess> door;
};

// The caller's line carries the file's own bytes: no translation of the high
// characters, and a last line without a line end still ends in CR LF.
TEST_F(PtyCallerTest, AnnouncementBytesGoOutAsTheFileHasThem) {
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"high bytes, no final line end", "\xc9\xcd\xbb\r\n\xba \x81\xba", {"\xc9\xcd\xbb", "\xba \x81\xba"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller = CallerLine::onPty();
        node.write("vantrell.txt", c.file);
        start();
        ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
        caller->send("\r");
        ASSERT_EQ(door->waitForExit(), 0) << door->errors();
        const std::string expected = callerOpening(c.lines) + callerClosing();
        caller->waitForBytes(expected.size());
        EXPECT_EQ(visible(caller->received()), visible(expected));
    }
}

TEST_F(PtyCallerTest, TerminationSignalAtThePromptEndsTheCallQuietly) {
    node.writeAnnouncement(kAnnouncement);
    ASSERT_TRUE(caller->setHangUpOnClose());
    start();
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
    WatchedScreen screen(node.path());
    ASSERT_TRUE(screen.attached());

    door->signalWhenCaught(SIGTERM);

    EXPECT_EQ(door->waitForExit(), 128 + SIGTERM) << door->errors();
    // Nothing more goes to the caller, and the line is left up.
    EXPECT_EQ(visible(caller->received()), visible(callerOpening(kAnnouncement)));
    const std::optional<termios> modes = caller->lineModes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->c_cflag & HUPCL, 0u);
    const std::vector<std::string> rows = screen.lastRows();
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[7], "Press [ENTER] to continue...");
}

// The board's socket is an open file it shares with the door: something else
// holding it (the board, a sysop's tool) changes its flags while the door
// waits at its prompt. The door still ends at ENTER and at a hang-up, never
// changes the flags itself, and leaves them as that other holder set them.
TEST(SharedLineTest, AnotherHoldersFlagsNeitherStopTheDoorNorAreUndone) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    struct Case {
        const char* name;
        bool nonBlocking;  // what the other holder sets
        bool hangUp;       // the caller hangs up instead of pressing ENTER
    };
    const std::vector<Case> cases = {
        {"set blocking, then ENTER", false, false},
        {"set blocking, then a hang-up", false, true},
        {"set non-blocking, then ENTER", true, false},
        {"set non-blocking, then a hang-up", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDirectory node;
        node.writeAnnouncement(kAnnouncement);
        std::unique_ptr<CallerLine> caller = CallerLine::onSocket();
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        const std::string config = writeCallerSetup(node, setup);
        const int boards = caller->doorEnd();
        const int given = ::fcntl(boards, F_GETFL);
        DoorProcess door(node.path(), std::vector<std::string>{config}, boards);
        ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door.errors();
        EXPECT_EQ(::fcntl(boards, F_GETFL), given) << "the door changed the board's flags";

        const int set = c.nonBlocking ? given | O_NONBLOCK : given & ~O_NONBLOCK;
        ASSERT_EQ(::fcntl(boards, F_SETFL, set), 0);
        if (c.hangUp) {
            caller->hangUp();
        } else {
            caller->send("\r");
        }
        ASSERT_EQ(door.waitForExit(), 0) << door.errors();
        EXPECT_EQ(::fcntl(boards, F_GETFL), set) << "the flags the other holder set were undone";
        if (!c.hangUp) {
            EXPECT_TRUE(caller->waitFor(callerClosing())) << visible(caller->received());
        }
        caller->closeDoorEnd();
    }
}

}  // namespace
