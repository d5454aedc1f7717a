// Whose terminal is the sysop's, and the shell the sysop drops to: a caller
// whose pty is the door's controlling terminal gets the door's bytes and
// nothing else; the sysop's shell gets the sysop's terminal on 0-2 alone, in
// front of it, and gives the door back however it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kAnnouncement = {"Shells tonight."};
const std::string kPrompt = "Press [ENTER] to continue...";
const std::string kContinue = "] to continue...";
const std::string kBanner = rowWith({{20, " Type EXIT to return to Vantrell Door"}});
const std::string kReturned = "Sysop has returned from DOS, You may now resume...";

// --- A caller whose pty is the door's controlling terminal ------------------

// The caller's pty reaches the door as its standard input/output, and the
// ports map names it either as `stdio` or by its device path.
class CallerOnTheControllingTerminalTest : public ::testing::TestWithParam<bool> {};

TEST_P(CallerOnTheControllingTerminalTest, GetsOnlyTheDoorsBytesAndNoHotKeyOrShell) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    // Everything the door would need to take the line for a sysop's screen
    // and run a shell on it.
    ::setenv("TERM", "xterm", 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::unsetenv("COMSPEC");
    NodeDirectory node;
    node.writeAnnouncement(kAnnouncement);
    auto caller = CallerLine::onPty();
    CallerSetup setup;
    const char* device = ::ttyname(caller->slaveFd());
    ASSERT_NE(device, nullptr);
    setup.portTarget = GetParam() ? std::string(device) : std::string("stdio");
    DoorProcess door(node.path(), {writeCallerSetup(node, setup)}, caller->slaveFd(), true);
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received());
    struct stat slave {};
    ASSERT_EQ(::fstat(caller->slaveFd(), &slave), 0);
    ASSERT_EQ(controllingTerminalOf(door.pid()), static_cast<long>(slave.st_rdev)) << "set-up: the pty is its terminal";

    // Alt-D, a command for a shell, F10 and the cursor keys: all of them are
    // the caller's typing, echoed without their ESC.
    std::string expected = callerOpening(kAnnouncement);
    // clang-format off
    for (const auto& [bytes, echoed] : std::vector<std::pair<std::string, std::string>>{
             {"\033d", "d"}, {"echo PWNED", "echo PWNED"}, {"\x1b[21~", "[21~"}, {"\x1b[A", "[A"},
             {"\x1b[B", "[B"}}) {
        // clang-format on
        caller->send(bytes);
        expected += echoed;
        ASSERT_TRUE(caller->waitFor(expected)) << visible(caller->received());
    }
    EXPECT_FALSE(door.waitForExit(std::chrono::milliseconds(300)).has_value()) << "the run ended before ENTER";

    caller->send("\r");
    ASSERT_EQ(door.waitForExit(), 0);
    expected += callerClosing();
    caller->waitForBytes(expected.size() + 1, std::chrono::milliseconds(500));
    EXPECT_EQ(visible(caller->received()), visible(expected));
}

INSTANTIATE_TEST_SUITE_P(PortTargets, CallerOnTheControllingTerminalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& testCase) {
                             return testCase.param ? "DevicePath" : "Stdio";
                         });

TEST(CallerOnTheControllingTerminalMessagesTest, MessagesForStandardErrorStayOffTheCallersLine) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    // No announcement: the failure is reported on standard error after the
    // run, and standard error is the caller's line. With a log that cannot
    // be written the trap itself fails, which is reported there too.
    const struct {
        const char* name;
        bool logUnwritable;
        int status;
    } cases[] = {{"failure trapped", false, 0}, {"failure in the trap", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDirectory node;
        if (c.logUnwritable) fs::create_directory(node / "vantrell.err");
        auto caller = CallerLine::onPty();
        CallerSetup setup;
        setup.portTarget = "stdio";
        DoorProcess door(node.path(), {writeCallerSetup(node, setup)}, caller->slaveFd(), true);

        ASSERT_EQ(door.waitForExit(), c.status);
        ASSERT_TRUE(caller->waitFor("Error  53 in line  0\r\n")) << visible(caller->received());
        // The door has ended: what it wrote is on its way, if anything.
        EXPECT_FALSE(caller->waitFor("vantrell", std::chrono::seconds(2))) << visible(caller->received());
        if (!c.logUnwritable) {
            EXPECT_EQ(visible(caller->received()), visible(callerMissingAnnouncement()));
        }
    }
}

// --- The sysop's shell, in a tmux pane ------------------------------------

class SysopShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
        node.writeAnnouncement(kAnnouncement);
    }

    // A LOCAL run waiting at its prompt.
    std::unique_ptr<TmuxPane> startLocal(const TmuxPane::Options& options = {}) {
        auto pane = std::make_unique<TmuxPane>(node.path(), std::vector<std::string>{"LOCAL"}, options);
        EXPECT_TRUE(pane->waitFor(kPrompt)) << pane->screen();
        return pane;
    }

    // Alt-D, and the shell answers.
    static void dropToTheShell(TmuxPane& pane) {
        pane.press("M-d");
        ASSERT_TRUE(pane.waitForRows([](const std::vector<std::string>& rows) { return rows[0] == kBanner; }))
            << pane.screen();
        pane.type("echo ready-$((6*7))");
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor("ready-42")) << pane.screen();
    }

    // The pid the shell wrote into shell.pid (echo $$ > shell.pid), or -1.
    pid_t shellPid() const {
        std::optional<std::string> pid;
        const bool written = eventually([&] {
            pid = node.read("shell.pid");
            return pid && pid->find('\n') != std::string::npos;
        });
        return written ? static_cast<pid_t>(std::stoi(*pid)) : -1;
    }

    static void expectModesKept(const TmuxPane& pane) {
        ASSERT_TRUE(pane.modesBefore().has_value());
        EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
    }

    NodeDirectory node;
};

// The descriptors `ls -l /proc/self/fd` listed, without the one ls read the
// listing through.
std::set<int> listedDescriptors(const std::string& listing) {
    std::set<int> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::string target = line.substr(arrow + 4);
        if (target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.substr(target.size() - 3) == "/fd") continue;
        const std::size_t name = line.rfind(' ', arrow - 1);
        fds.insert(std::stoi(line.substr(name + 1, arrow - name - 1)));
    }
    return fds;
}

TEST_F(SysopShellTest, ShellHasTheSysopsTerminalOnZeroToTwoAndNothingElse) {
    // The caller is on the door's standard input/output, the sysop on the
    // pane, the door's controlling terminal; the door also holds a
    // descriptor it was started with.
    auto caller = CallerLine::onPty();
    CallerSetup setup;
    setup.portTarget = "stdio";
    const std::string config = writeCallerSetup(node, setup);
    node.write("shell.sh",
               "#!/bin/sh\n"
               "ls -l /proc/self/fd > fds.txt\n"
               "echo out-on-one\n"
               "echo out-on-two >&2\n"
               "read line\n"
               "echo \"$line\" > typed.txt\n");
    ::chmod((node / "shell.sh").c_str(), 0755);
    TmuxPane::Options options;
    options.comspec = (node / "shell.sh").string();
    options.redirections = "0<>" + caller->portTarget() + " 1>&0 9</dev/null";
    TmuxPane pane(node.path(), {config}, options);
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received());
    ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.screen();

    pane.press("M-d");
    ASSERT_TRUE(pane.waitFor("out-on-one")) << pane.screen();
    ASSERT_TRUE(pane.waitFor("out-on-two")) << pane.screen();
    pane.type("typed-by-the-sysop");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor(kReturned)) << pane.screen();
    EXPECT_EQ(node.read("typed.txt"), "typed-by-the-sysop\n");
    const std::string listing = node.read("fds.txt").value_or("");
    EXPECT_EQ(listedDescriptors(listing), (std::set<int>{0, 1, 2})) << listing;

    caller->send("\r");
    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    const std::string expected = callerOpening(kAnnouncement) + "\r\n\r\n" + colour(14) +
                                 "Sysop has dropped to DOS.  Please wait...\r\n" + colour(14) + std::string(79, ' ') +
                                 "\r\n\r\n" + colour(14) + kReturned + "\r\n \r\n" + callerClosing();
    caller->waitForBytes(expected.size());
    EXPECT_EQ(visible(caller->received()), visible(expected));
}

TEST_F(SysopShellTest, ShellKilledUnderTheSysopGivesTheDoorBack) {
    auto pane = startLocal();
    dropToTheShell(*pane);
    pane->type("echo $$ > shell.pid");
    pane->press("Enter");
    const pid_t shell = shellPid();
    ASSERT_GT(shell, 0);

    ASSERT_EQ(::kill(shell, SIGKILL), 0);

    ASSERT_TRUE(pane->waitFor(kReturned)) << pane->screen();
    pane->press("Enter");
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

TEST_F(SysopShellTest, SuspendKeyInAProgramWithoutJobControlDoesNotHoldTheDoor) {
    // A plain script stands for a COMSPEC that is no job-control shell: the
    // suspend key stops it, and nobody but the door could wake it.
    node.write("reader.sh", "#!/bin/sh\necho reader-ready\nread line\necho \"$line\" > typed.txt\n");
    ::chmod((node / "reader.sh").c_str(), 0755);
    TmuxPane::Options options;
    options.comspec = (node / "reader.sh").string();
    auto pane = startLocal(options);
    pane->press("M-d");
    ASSERT_TRUE(pane->waitFor("reader-ready")) << pane->screen();

    pane->press("C-z");
    pane->type("after-the-stop");
    pane->press("Enter");

    ASSERT_TRUE(pane->waitFor(kReturned)) << pane->screen();
    EXPECT_EQ(node.read("typed.txt"), "after-the-stop\n");
    pane->press("Enter");
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

struct InterruptCase {
    const char* name;
    bool toTheDoor;  // else the terminal's own interrupt key, in the shell
    int status;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class InterruptDuringTheShellTest : public SysopShellTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptDuringTheShellTest, EndsTheDoorAfterTheShellOnlyWhenSentToIt) {
    auto pane = startLocal();
    dropToTheShell(*pane);
    const std::optional<pid_t> door = pane->doorPid();
    ASSERT_TRUE(door.has_value());

    if (GetParam().toTheDoor) {
        ASSERT_EQ(::kill(*door, SIGINT), 0);
    } else {
        pane->press("C-c");
    }
    // The shell is still there and the door waits for it.
    pane->type("echo still-$((2*3))");
    pane->press("Enter");
    ASSERT_TRUE(pane->waitFor("still-6")) << pane->screen();
    EXPECT_EQ(::kill(*door, 0), 0);
    pane->type("exit");
    pane->press("Enter");

    if (GetParam().status == 0) {
        ASSERT_TRUE(pane->waitFor(kReturned)) << pane->screen();
        pane->press("Enter");
    }
    EXPECT_EQ(pane->waitForExit(), GetParam().status) << pane->screen();
    expectModesKept(*pane);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, InterruptDuringTheShellTest,
                         ::testing::Values(InterruptCase{"SignalToTheDoor", true, 128 + SIGINT},
                                           InterruptCase{"KeyInTheShell", false, 0}),
                         [](const ::testing::TestParamInfo<InterruptCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// The board hangs up or ends the door while the sysop is in the shell: the
// shell's process group goes (one that shrugs off the hang-up is killed), the
// terminal comes back, the console socket goes, the sysop is told, and the
// door ends with the status that signal gives it without a shell, soon.
struct EndDuringTheShellCase {
    const char* name;
    int signal;
    bool shellIgnoresHangUp;      // COMSPEC is a script that ignores SIGHUP and SIGTERM
    const char* said;             // on standard error after the run; nullptr: nothing to look for
    bool interruptFirst = false;  // a SIGINT, kept for after the shell, came before
};

void PrintTo(const EndDuringTheShellCase& c, std::ostream* out) { *out << c.name; }

class EndDuringTheShellTest : public SysopShellTest, public ::testing::WithParamInterface<EndDuringTheShellCase> {};

TEST_P(EndDuringTheShellTest, EndsTheShellsGroupAndTheDoor) {
    TmuxPane::Options options;
    if (GetParam().shellIgnoresHangUp) {
        node.write("stubborn.sh",
                   "#!/bin/sh\n"
                   "trap '' HUP TERM\n"
                   "echo $$ > shell.pid\n"
                   "echo stubborn-ready\n"
                   "while :; do sleep 1; done\n");
        ::chmod((node / "stubborn.sh").c_str(), 0755);
        options.comspec = (node / "stubborn.sh").string();
    }
    auto pane = startLocal(options);
    ASSERT_TRUE(eventually([&] { return fs::exists(node / "vantrell.sock"); }));
    if (GetParam().shellIgnoresHangUp) {
        pane->press("M-d");
        ASSERT_TRUE(pane->waitFor("stubborn-ready")) << pane->screen();
    } else {
        dropToTheShell(*pane);
        pane->type("echo $$ > shell.pid");
        pane->press("Enter");
    }
    const pid_t shell = shellPid();
    ASSERT_GT(shell, 0);
    // A shell that ignores the hang-up would outlive a failed case.
    struct EndsTheShell {
        pid_t group;
        ~EndsTheShell() { ::kill(-group, SIGKILL); }
    } endsTheShell{shell};
    const std::optional<pid_t> door = pane->doorPid();
    ASSERT_TRUE(door.has_value());

    if (GetParam().interruptFirst) {
        ASSERT_EQ(::kill(*door, SIGINT), 0);
        pane->type("echo still-$((2*3))");
        pane->press("Enter");
        ASSERT_TRUE(pane->waitFor("still-6")) << pane->screen();
    }
    ASSERT_EQ(::kill(*door, GetParam().signal), 0);

    // Well before a board's next signal, five seconds on.
    EXPECT_EQ(pane->waitForExit(std::chrono::seconds(4)), 128 + GetParam().signal) << pane->screen();
    EXPECT_TRUE(eventually([&] { return ::kill(-shell, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(2)))
        << "the shell's process group is still there";
    EXPECT_FALSE(fs::exists(node / "vantrell.sock"));
    if (GetParam().said) {
        EXPECT_TRUE(pane->waitFor(GetParam().said)) << pane->screen();
    }
    expectModesKept(*pane);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndDuringTheShellTest,
    ::testing::Values(EndDuringTheShellCase{"HangUp", SIGHUP, false, "hung up while the shell ran"},
                      EndDuringTheShellCase{"Termination", SIGTERM, false, "told to end while the shell ran"},
                      EndDuringTheShellCase{"HangUpOfAShellThatIgnoresIt", SIGHUP, true, "hung up while the shell ran"},
                      EndDuringTheShellCase{"TerminationOfAShellThatIgnoresIt", SIGTERM, true,
                                            "told to end while the shell ran"},
                      // A signal that ends the door at once still takes the shell with it.
                      EndDuringTheShellCase{"FatalSignal", SIGUSR1, false, nullptr},
                      EndDuringTheShellCase{"TerminationAfterAKeptInterrupt", SIGTERM, false,
                                            "told to end while the shell ran", true}),
    [](const ::testing::TestParamInfo<EndDuringTheShellCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(SysopShellTest, BannerStaysOnATerminalWithAnAlternateScreen) {
    TmuxPane::Options options;
    options.alternateScreen = true;
    auto pane = startLocal(options);

    dropToTheShell(*pane);

    const std::vector<std::string> rows = pane->rows();
    EXPECT_EQ(rows[0], kBanner) << pane->screen();
    EXPECT_THAT(rows[1], HasSubstr("echo ready-")) << "the shell starts under the banner";
    const std::string coloured = pane->colouredRow(1);
    EXPECT_THAT(coloured, HasSubstr("44m Type")) << visible(coloured);

    pane->type("exit");
    pane->press("Enter");
    ASSERT_TRUE(pane->waitFor(kReturned)) << pane->screen();
    EXPECT_THAT(pane->screen(), Not(HasSubstr("ready-42")));
    pane->press("Enter");
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

}  // namespace
