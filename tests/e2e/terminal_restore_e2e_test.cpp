// The sysop's terminal is given back as it was, whatever ends the program,
// and a terminal type the system does not know never stops a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/pty_session.hpp"

namespace {

using namespace vantrell::e2e;

// The fixture's SetUp writes these lines into the node directory, and CallerRunServesTheCaller
// passes the same list to callerOpening() to build the bytes it expects, so a change here reaches
// both sides.
const std::vector<std::string> kAnnouncement = {"Tonight: the door is open.", "Bring a friend."};

// What xterm is told last leaves the alternate screen and shows the cursor.
::testing::AssertionResult screenHandedBack(const std::string& sent) {
    // Searching from the end makes only the final state count: enter, leave, enter again fails
    // even though a leave was sent. Output that never entered the alternate screen passes.
    const std::size_t entered = sent.rfind("\x1b[?1049h");
    const std::size_t left = sent.rfind("\x1b[?1049l");
    // npos is the largest size_t, so `left < entered` alone would take a missing leave sequence
    // for one sent last; the explicit npos test catches it.
    if (entered != std::string::npos && (left == std::string::npos || left < entered)) {
        return ::testing::AssertionFailure() << "still on the alternate screen";
    }
    // The final letters work the other way round from the pair above: here `l` hides and `h` gives
    // back.
    const std::size_t hidden = sent.rfind("\x1b[?25l");
    const std::size_t shown = sent.rfind("\x1b[?25h");
    if (hidden != std::string::npos && (shown == std::string::npos || shown < hidden)) {
        return ::testing::AssertionFailure() << "the cursor is still hidden";
    }
    return ::testing::AssertionSuccess();
}

class PtyRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test starts a
        // door without a binary.
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        node.writeAnnouncement(kAnnouncement);
    }

    // A fixture member outlives the locals of the test body, so the sessions started on
    // node.path() are destroyed before it is.
    NodeDirectory node;
};

// --- Signals ---------------------------------------------------------------

struct SignalCase {
    // Also becomes the test's name suffix, so it must be unique within the suite and hold only
    // letters, digits or underscores.
    const char* name;
    int number;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignalCase; without it a failure would print the struct's raw bytes.
void PrintTo(const SignalCase& signalCase, std::ostream* out) { *out << signalCase.name; }

class FatalSignalTest : public PtyRunTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignalTest, RestoresTheTerminalThenEndsByTheSignal) {
    PtySession door(node.path(), {"LOCAL"});
    // The signal must not arrive before the door has taken over the terminal, or there would be
    // nothing to restore.
    ASSERT_TRUE(door.waitForOutput("ENTER")) << visible(door.output()) << door.errors();
    // Without a change of modes here, the comparison after the signal would pass for a door that
    // restores nothing.
    EXPECT_FALSE(sameModes(door.modesNow(), door.modesBefore())) << "raw while the door runs";

    ASSERT_EQ(::kill(door.pid(), GetParam().number), 0);

    // A negative result stands for death by that signal: SIGQUIT is 3, so -3 is expected. A
    // handler that restored the terminal and then exited normally would fail here.
    EXPECT_EQ(door.waitForExit(), -GetParam().number) << door.errors();
    const termios after = door.modesNow();
    EXPECT_TRUE(sameModes(after, door.modesBefore()));
    // Holds the result to a fixed standard as well: had the modes before the run lacked echo or
    // line editing, the comparison above would still pass. Both bits must be set.
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    // The last bytes may still be on their way through the pty when the process has ended, so the
    // check is repeated. The bool drops screenHandedBack's own message, hence the printed output.
    EXPECT_TRUE(eventually([&] { return bool(screenHandedBack(door.output())); })) << visible(door.output());
}

// SIGXFSZ is not among them: it is ignored, so a write past the file size
// limit fails as on a full disk (utilities_e2e_test).
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::Values(SignalCase{"SIGQUIT", SIGQUIT}, SignalCase{"SIGUSR1", SIGUSR1},
                                           SignalCase{"SIGUSR2", SIGUSR2}, SignalCase{"SIGALRM", SIGALRM},
                                           SignalCase{"SIGXCPU", SIGXCPU}, SignalCase{"SIGVTALRM", SIGVTALRM},
                                           SignalCase{"SIGPROF", SIGPROF}, SignalCase{"SIGPWR", SIGPWR},
                                           SignalCase{"SIGSTKFLT", SIGSTKFLT}, SignalCase{"SIGTRAP", SIGTRAP},
                                           SignalCase{"SIGSYS", SIGSYS}, SignalCase{"SIGIO", SIGIO},
                                           SignalCase{"SIGRTMIN", SIGRTMIN}, SignalCase{"SIGRTMAX", SIGRTMAX},
                                           SignalCase{"SIGSEGV", SIGSEGV}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A signal that ends the process gives the caller's line back as a
// termination does: the modes and speed the line had before the run, whether
// the door opened the pty by name or the board handed it over on stdio.
struct CallerLineSignalCase {
    // The stdio cases repeat signals of the by-name cases, so their names carry a suffix to stay
    // unique.
    const char* name;
    int number;
    bool onStdio;
};

void PrintTo(const CallerLineSignalCase& c, std::ostream* out) { *out << c.name; }

class FatalSignalCallerLineTest : public PtyRunTest, public ::testing::WithParamInterface<CallerLineSignalCase> {};

TEST_P(FatalSignalCallerLineTest, GivesTheCallersLineBack) {
    auto caller = CallerLine::onPty();
    // Read before the door starts, as this is the state that must come back.
    const std::optional<termios> before = caller->lineModes();
    ASSERT_TRUE(before.has_value());
    CallerSetup setup;
    // The port target and the descriptor given to DoorProcess must follow the same flag: "stdio"
    // goes with the pty's slave end, a named port with -1.
    setup.portTarget = GetParam().onStdio ? "stdio" : caller->portTarget();
    const std::string config = writeCallerSetup(node, setup);
    DoorProcess door(node.path(), {config}, GetParam().onStdio ? caller->slaveFd() : -1);
    ASSERT_TRUE(caller->waitFor("] to continue...")) << visible(caller->received()) << door.errors();
    const std::optional<termios> during = caller->lineModes();
    ASSERT_TRUE(during.has_value());
    EXPECT_FALSE(sameModes(*during, *before)) << "the door's own modes while it runs";

    ASSERT_EQ(::kill(door.pid(), GetParam().number), 0);

    EXPECT_EQ(door.waitForExit(), -GetParam().number) << door.errors();
    const std::optional<termios> after = caller->lineModes();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(sameModes(*after, *before));
    // Output and input speed are separate settings, so each is compared on its own.
    EXPECT_EQ(::cfgetospeed(&*after), ::cfgetospeed(&*before));
    EXPECT_EQ(::cfgetispeed(&*after), ::cfgetispeed(&*before));
    // O_NONBLOCK belongs to the open file description, not to the termios modes, and is shared
    // with a process that inherited the descriptor. Set by the door on stdio, it would outlast the
    // door and still show here.
    EXPECT_EQ(::fcntl(caller->slaveFd(), F_GETFL) & O_NONBLOCK, 0) << "handed back blocking";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignalCallerLineTest,
    ::testing::Values(CallerLineSignalCase{"SIGQUIT", SIGQUIT, false}, CallerLineSignalCase{"SIGUSR1", SIGUSR1, false},
                      CallerLineSignalCase{"SIGUSR2", SIGUSR2, false}, CallerLineSignalCase{"SIGALRM", SIGALRM, false},
                      CallerLineSignalCase{"SIGXCPU", SIGXCPU, false}, CallerLineSignalCase{"SIGSEGV", SIGSEGV, false},
                      CallerLineSignalCase{"SIGABRT", SIGABRT, false},
                      CallerLineSignalCase{"SIGQUITOnStdio", SIGQUIT, true},
                      CallerLineSignalCase{"SIGUSR1OnStdio", SIGUSR1, true},
                      CallerLineSignalCase{"SIGSEGVOnStdio", SIGSEGV, true},
                      CallerLineSignalCase{"SIGABRTOnStdio", SIGABRT, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Terminal types the system does not know, or cannot draw on ------------

struct TermCase {
    const char* name;
    // nullopt and an empty string are different cases: no TERM at all, and a TERM set to nothing.
    std::optional<std::string> term;
};

void PrintTo(const TermCase& termCase, std::ostream* out) { *out << termCase.name; }

class UnknownTerminalTest : public PtyRunTest, public ::testing::WithParamInterface<TermCase> {
protected:
    // One line on standard error, after the run, naming what was used.
    void expectOneWarning(const std::string& errors) {
        // On an empty string size() - 1 wraps round to npos, which is also what find returns, so
        // the next check would pass without a warning. This ASSERT leaves only the helper; the
        // calling test goes on.
        ASSERT_FALSE(errors.empty());
        // The first newline must be the last character: "ab\n" gives 2 == 2, while "a\nb\n" gives
        // 1 against 3.
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
        EXPECT_NE(errors.find("TERM"), std::string::npos) << errors;
        EXPECT_NE(errors.find("ansi"), std::string::npos) << errors;
    }
};

TEST_P(UnknownTerminalTest, LocalRunDrawsForAPlainTerminal) {
    PtySession door(node.path(), {"LOCAL"}, GetParam().term);
    ASSERT_TRUE(door.waitForOutput("ENTER")) << visible(door.output()) << door.errors();
    ASSERT_TRUE(door.waitForOutput("Vantrell Door 2.0")) << visible(door.output());
    door.type("\r");

    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    expectOneWarning(door.errors());
    EXPECT_TRUE(sameModes(door.modesNow(), door.modesBefore()));
}

TEST_P(UnknownTerminalTest, SetupAsksAndSaves) {
    PtySession door(node.path(), {"SETUP"}, GetParam().term);
    // Pairs of a prompt fragment and the answer to it, in the order the questions come.
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"BBS", "Acme"}, {"First", "Jo"},   {"Last", "Smith"}, {"PATH", "C:\\WC\\DOOR.SYS"},
        {"(Y/N)", "y"},  {"MAX)", "19200"}, {"(2 or 3)", "3"},
    };
    // Each answer waits for its own prompt, so a missing or reordered question fails with that
    // prompt's name.
    for (const auto& [prompt, answer] : answers) {
        ASSERT_TRUE(door.waitForOutput(prompt)) << prompt << ":\n" << visible(door.output()) << door.errors();
        door.type(answer + "\r");
    }

    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    // Seven answers make six lines: the "y" is not stored itself, and the speed asked for after it
    // takes the fifth line.
    EXPECT_EQ(node.read("van20.cfg"), "Acme\r\nJo\r\nSmith\r\nC:\\WC\\DOOR.SYS\r\n19200\r\n3\r\n");
    expectOneWarning(door.errors());
    EXPECT_TRUE(sameModes(door.modesNow(), door.modesBefore()));
}

TEST_P(UnknownTerminalTest, CallerRunServesTheCaller) {
    std::unique_ptr<CallerLine> caller = CallerLine::onPty();
    std::unique_ptr<PtySession> run = startCallerRun(node, *caller, GetParam().term);
    PtySession& door = *run;

    ASSERT_TRUE(caller->waitFor("] to continue...")) << visible(caller->received()) << door.errors();
    caller->send("\r");

    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    const std::string expected = callerOpening(kAnnouncement) + callerClosing();
    // The door's exit does not mean its last bytes have been read on the caller's side, so wait
    // for the full length before comparing.
    caller->waitForBytes(expected.size());
    EXPECT_EQ(visible(caller->received()), visible(expected));
    expectOneWarning(door.errors());
}

// Every terminal type here runs through all three tests above: local, setup and caller.
INSTANTIATE_TEST_SUITE_P(Terms, UnknownTerminalTest,
                         ::testing::Values(TermCase{"Unset", std::nullopt}, TermCase{"Empty", std::string()},
                                           TermCase{"Bogus", std::string("no-such-terminal-type")},
                                           // Known, but it cannot place the cursor: nothing could be drawn.
                                           TermCase{"Dumb", std::string("dumb")}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
