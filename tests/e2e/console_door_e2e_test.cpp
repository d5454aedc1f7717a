// The built door with consoles attached through vantrell.sock: a headless
// caller run watched and steered from a console, the socket on every way
// out, a console that reads nothing, an idle door with a console,
// connections that never say Hello, and a door with its own terminal and a
// console showing the same screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/console_peer.hpp"
#include "support/e2e_harness.hpp"
#include "support/pc_keys.hpp"

namespace {

using namespace vantrell::e2e;
using namespace std::chrono_literals;
using vantrell::model::PcScreen;
using vantrell::model::console::FrameType;
using vantrell::testing::ConsolePeer;
namespace keys = vantrell::testing;
using ::testing::HasSubstr;

const std::vector<std::string> kAnnouncement = {"Tonight: the door is open.", "", "Sysop is in."};
const std::string kContinue = "] to continue...";

bool socketThere(const NodeDirectory& node) {
    struct stat st {};
    return ::lstat((node / "vantrell.sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

class ConsoleDoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        caller = CallerLine::onPty();
    }

    // A headless caller run: the caller on a pty, nothing on the door's
    // standard input and output.
    void startCaller(const std::vector<std::string>& announcement = kAnnouncement) {
        node.writeAnnouncement(announcement);
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        const std::string config = writeCallerSetup(node, setup);
        door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config});
        ASSERT_TRUE(eventually([&] { return socketThere(node); })) << door->errors();
    }

    std::unique_ptr<ConsolePeer> attach() {
        auto peer = std::make_unique<ConsolePeer>(node / "vantrell.sock");
        EXPECT_TRUE(peer->attach()) << door->errors();
        return peer;
    }

    static int minutesOn(const ConsolePeer& peer) { return statusBarMinutes(peer.row(24)); }

    NodeDirectory node;
    std::unique_ptr<CallerLine> caller;
    std::unique_ptr<DoorProcess> door;
};

// The whole round: the console sees the caller's screen with the status bar,
// takes five minutes with cursor up, sends the caller back with F10 and is
// told the run ended; the socket is gone after.
TEST_F(ConsoleDoorTest, HeadlessCallerRunIsWatchedAndSteeredFromAConsole) {
    startCaller();
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received());
    auto console = attach();
    ASSERT_TRUE(console->waitForScreen([](const PcScreen& s) {
        return trimmed(s.rowText(4)) == "Tonight: the door is open." &&
               s.rowText(24).find("Jane Caller") != std::string::npos;
    })) << console->row(24);
    EXPECT_EQ(console->row(25), statusBarBottom());
    const int before = minutesOn(*console);
    ASSERT_GT(before, 0) << console->row(24);

    console->key(keys::greyUp());
    // The clock may take a minute off meanwhile.
    ASSERT_TRUE(console->waitForScreen([&](const PcScreen&) {
        const int shown = minutesOn(*console);
        return shown == before + 5 || shown == before + 4;
    })) << console->row(24);

    console->key(keys::functionKey(10));
    ASSERT_TRUE(caller->waitFor("Sysop has requested that you return to ")) << visible(caller->received());
    ASSERT_TRUE(console->waitFor(FrameType::End));
    EXPECT_THAT(console->screen().rowText(1) + console->screen().rowText(8) + console->screen().rowText(9) +
                    console->screen().rowText(10),
                HasSubstr("Sysop has requested that you return to Night Owl BBS"));
    EXPECT_TRUE(console->waitForClose());
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_FALSE(socketThere(node));
    EXPECT_EQ(door->errors(), "");
}

// Keys a console sends in one write come to the door in one read; each
// cursor press moves the end of the call, whatever handler runs inside
// another's redraw of the bar.
TEST_F(ConsoleDoorTest, CursorKeysSentTogetherFromAConsoleEachCount) {
    startCaller();
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received());
    auto console = attach();
    ASSERT_TRUE(console->waitForScreen([&](const PcScreen&) { return minutesOn(*console) > 0; })) << console->row(24);
    const int before = minutesOn(*console);

    std::string presses;
    for (const auto& key : {keys::greyUp(), keys::greyDown(), keys::greyDown()}) {
        presses += vantrell::model::console::encodeFrame(FrameType::Key, vantrell::model::console::encodeKey(key));
    }
    console->sendBytes(presses);
    // The clock may take a minute off meanwhile.
    ASSERT_TRUE(console->waitForScreen([&](const PcScreen&) {
        const int shown = minutesOn(*console);
        return shown == before - 5 || shown == before - 6;
    })) << console->row(24)
        << door->errors();

    caller->send("\r");
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_EQ(door->errors(), "");
}

TEST_F(ConsoleDoorTest, ChatFromAConsoleTypesToTheCaller) {
    startCaller();
    ASSERT_TRUE(caller->waitFor(kContinue));
    auto console = attach();
    console->key(keys::functionKey(7));
    ASSERT_TRUE(caller->waitFor("Sysop CHAT active...")) << visible(caller->received());
    for (const char c : std::string("yo")) console->key(keys::letterKey(c));
    ASSERT_TRUE(caller->waitFor(colour(9) + "y" + colour(9) + "o")) << visible(caller->received());
    ASSERT_TRUE(console->waitForScreen([](const PcScreen& s) {
        for (int row = 1; row <= 23; ++row) {
            if (trimmed(s.rowText(row)) == "yo") return true;
        }
        return false;
    }));
    console->key(keys::functionKey(8));
    ASSERT_TRUE(caller->waitFor("Sysop CHAT Deactivated.")) << visible(caller->received());
    caller->send("\r");
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
}

// Alt-D pressed on a console asks that console for the shell; the caller is
// told to wait, and the door goes on when the console's shell ends or the
// console goes away.
TEST_F(ConsoleDoorTest, AltDOnAConsoleRunsTheShellThereUntilItEnds) {
    for (const bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "console detaches" : "shell done");
        caller = CallerLine::onPty();
        startCaller();
        ASSERT_TRUE(caller->waitFor(kContinue));
        auto console = attach();
        console->key(keys::altD());
        ASSERT_TRUE(console->waitFor(FrameType::ShellRequest));
        ASSERT_TRUE(caller->waitFor("Sysop has dropped to DOS.  Please wait...")) << visible(caller->received());
        EXPECT_THAT(console->row(1), HasSubstr(" Type EXIT to return to Vantrell Door"));
        if (detach) {
            console->close();
        } else {
            console->send(FrameType::ShellDone);
        }
        ASSERT_TRUE(caller->waitFor("Sysop has returned from DOS, You may now resume..."))
            << visible(caller->received());
        caller->send("\r");
        EXPECT_EQ(door->waitForExit(), 0) << door->errors();
        EXPECT_FALSE(socketThere(node));
        door.reset();
    }
}

// The socket is gone however the run ends; one left by a killed run is
// replaced by the next.
TEST_F(ConsoleDoorTest, TheSocketGoesOnEveryWayOut) {
    struct Case {
        const char* name;
        std::function<void(DoorProcess&, CallerLine&)> end;
        int status;
    };
    const std::vector<Case> cases = {
        {"ENTER", [](DoorProcess&, CallerLine& line) { line.send("\r"); }, 0},
        {"lost carrier", [](DoorProcess&, CallerLine& line) { line.hangUp(); }, 0},
        {"SIGTERM", [](DoorProcess& d, CallerLine&) { d.signalWhenCaught(SIGTERM); }, 128 + SIGTERM},
        {"SIGHUP", [](DoorProcess& d, CallerLine&) { d.signalWhenCaught(SIGHUP); }, 128 + SIGHUP},
        {"SIGQUIT", [](DoorProcess& d, CallerLine&) { ::kill(d.pid(), SIGQUIT); }, -SIGQUIT},
        {"SIGSEGV", [](DoorProcess& d, CallerLine&) { ::kill(d.pid(), SIGSEGV); }, -SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caller = CallerLine::onPty();
        startCaller();
        ASSERT_TRUE(caller->waitFor(kContinue));
        auto console = attach();
        c.end(*door, *caller);
        EXPECT_EQ(door->waitForExit(), c.status) << door->errors();
        EXPECT_FALSE(socketThere(node));
        EXPECT_TRUE(console->waitForClose());
        door.reset();
    }

    // A failure caught by the error trap: the drop file is missing.
    node.write("DOOR.SYS", "");
    std::filesystem::remove(node / "DOOR.SYS");
    door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{(node / "van20.cfg").string()});
    EXPECT_EQ(door->waitForExit(), 0);
    EXPECT_THAT(door->errors(), HasSubstr("error 53"));
    EXPECT_FALSE(socketThere(node));

    caller = CallerLine::onPty();
    startCaller();
    ::kill(door->pid(), SIGKILL);
    door->waitForExit();
    ASSERT_TRUE(socketThere(node)) << "a killed run cannot remove it";
    caller = CallerLine::onPty();
    startCaller();
    ASSERT_TRUE(caller->waitFor(kContinue));
    auto console = attach();
    caller->send("\r");
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_EQ(door->errors(), "") << "the stale socket was replaced without a word";
}

// A console that never reads: the caller still gets every byte of a long
// announcement at the line's pace and the run ends as usual.
TEST_F(ConsoleDoorTest, AConsoleThatReadsNothingDoesNotHoldTheCallerBack) {
    std::vector<std::string> announcement;
    for (int i = 0; i < 20000; ++i) announcement.push_back("Line " + std::to_string(i) + " of a long announcement.");
    node.writeAnnouncement(announcement);
    CallerSetup setup;
    setup.portTarget = caller->portTarget();
    const std::string config = writeCallerSetup(node, setup);
    // The console is there before the door draws its first line.
    door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config});
    ASSERT_TRUE(eventually([&] { return socketThere(node); }));
    ConsolePeer stalled(node / "vantrell.sock");
    ASSERT_TRUE(stalled.connected());
    stalled.hello();

    ASSERT_TRUE(caller->waitFor(kContinue, 60s)) << caller->received().size();
    EXPECT_EQ(visible(caller->received()), visible(callerOpening(announcement)));
    caller->send("\r");
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_FALSE(socketThere(node));
}

// At the ENTER prompt with a console attached the door sleeps in its one
// wait: no wake-ups at all while nothing happens, and a key still comes
// through at once.
TEST_F(ConsoleDoorTest, IdleDoorWithAConsoleAttachedMakesNoWakeUps) {
    startCaller();
    ASSERT_TRUE(caller->waitFor(kContinue));
    auto console = attach();
    // Let the door settle into its wait.
    std::this_thread::sleep_for(300ms);
    while (console->next(100ms)) {}
    const Scheduled before = scheduledSoFar(door->pid());
    ASSERT_GE(before.slices, 0) << "no /proc/PID/schedstat";
    std::this_thread::sleep_for(1s);
    const Scheduled after = scheduledSoFar(door->pid());
    EXPECT_EQ(after.slices - before.slices, 0);
    EXPECT_EQ(after.cpuNanos - before.cpuNanos, 0);
    console->key(keys::functionKey(10));
    ASSERT_TRUE(caller->waitFor("Sysop has requested that you return to ")) << visible(caller->received());
    EXPECT_EQ(door->waitForExit(), 0);
}

// As many connections as a door takes consoles, none of them saying Hello:
// the sysop's console still attaches, the silent ones are closed once their
// Hello is overdue, and the door sleeps meanwhile instead of watching the
// clock.
TEST_F(ConsoleDoorTest, ConnectionsThatNeverSayHelloNeitherKeepTheSysopOutNorStay) {
    startCaller();
    ASSERT_TRUE(caller->waitFor(kContinue));
    std::vector<std::unique_ptr<ConsolePeer>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<ConsolePeer>(node / "vantrell.sock"));
        ASSERT_TRUE(silent.back()->connected());
    }
    const auto connected = std::chrono::steady_clock::now();
    auto console = attach();
    while (console->next(100ms)) {}
    const Scheduled before = scheduledSoFar(door->pid());
    ASSERT_GE(before.slices, 0) << "no /proc/PID/schedstat";

    for (const auto& peer : silent) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(connected + 5s - std::chrono::steady_clock::now());
        EXPECT_TRUE(peer->waitForClose(std::max(left, 1ms)));
    }
    const auto waited = std::chrono::steady_clock::now() - connected;
    EXPECT_GE(waited, 2500ms) << "closed long before a Hello is overdue";
    EXPECT_LT(waited, 5s);
    EXPECT_LT(scheduledSoFar(door->pid()).slices - before.slices, 20) << "the door spun while they waited";

    console->key(keys::functionKey(10));
    ASSERT_TRUE(caller->waitFor("Sysop has requested that you return to ")) << visible(caller->received());
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
}

// A door with its own terminal and a console at once: both show the same
// screen, and the console's keys work there too.
TEST_F(ConsoleDoorTest, LocalTerminalAndConsoleShowTheSameScreen) {
    if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    node.writeAnnouncement(kAnnouncement);
    TmuxPane pane(node.path(), {"LOCAL"});
    ASSERT_TRUE(pane.waitFor(kContinue)) << pane.screen();
    ASSERT_TRUE(eventually([&] { return socketThere(node); }));
    ConsolePeer console(node / "vantrell.sock");
    ASSERT_TRUE(console.attach());
    console.key(keys::greyDown());
    ASSERT_TRUE(pane.waitForRows([&](const std::vector<std::string>& rows) {
        const int shown = statusBarMinutes(rows[23]);
        return shown > 0 && shown < 995;
    })) << pane.screen();
    ASSERT_TRUE(console.waitForScreen([&](const PcScreen&) {
        const int shown = minutesOn(console);
        return shown > 0 && shown < 995;
    }));
    // The minutes tick on both on their own: wait for a moment where the two
    // have drawn the same tick, then compare every row.
    const auto sameAsPane = [&] {
        const std::vector<std::string> shown = pane.rows();
        for (int row = 1; row <= 25; ++row) {
            if (console.row(row) != shown[static_cast<std::size_t>(row - 1)]) return false;
        }
        return true;
    };
    const auto patience = std::chrono::steady_clock::now() + 5s;
    while (!sameAsPane() && std::chrono::steady_clock::now() < patience) console.next(50ms);
    const std::vector<std::string> rows = pane.rows();
    for (int row = 1; row <= 25; ++row) {
        // The pane shows code page 437 as Unicode; these rows are plain ASCII.
        EXPECT_EQ(console.row(row), rows[static_cast<std::size_t>(row - 1)]) << "row " << row;
    }

    // Alt-D on the door's own terminal runs the shell there; the console
    // watches its banner meanwhile and is asked for nothing.
    pane.press("M-d");
    ASSERT_TRUE(pane.waitFor("Type EXIT to return to Vantrell Door")) << pane.screen();
    ASSERT_TRUE(console.waitForScreen([&](const PcScreen&) {
        return console.row(1).find(" Type EXIT to return to Vantrell Door") != std::string::npos;
    })) << console.row(1);
    pane.type("exit");
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("Sysop has returned from DOS")) << pane.screen();
    EXPECT_EQ(console.framesOf(FrameType::ShellRequest), 0);

    pane.press("Enter");
    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    EXPECT_TRUE(console.waitFor(FrameType::End));
    EXPECT_FALSE(socketThere(node));
}

// Sleeping (state S in /proc/PID/stat), as a process blocked in a wait is.
bool asleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// The utilities offer no console: not even while they wait for an answer.
TEST_F(ConsoleDoorTest, TextAndSetupOfferNoConsole) {
    for (const char* mode : {"TEXT", "SETUP"}) {
        SCOPED_TRACE(mode);
        auto line = CallerLine::onSocket();
        DoorProcess utility(node.path(), {mode}, line->doorEnd());
        line->closeDoorEnd();
        ASSERT_TRUE(eventually([&] { return asleep(utility.pid()); }));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(node / "vantrell.sock")));
        utility.signalWhenCaught(SIGTERM);
        EXPECT_EQ(utility.waitForExit(), 128 + SIGTERM);
    }
}

}  // namespace
