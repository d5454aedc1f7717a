// `vantrell CONSOLE` in a real terminal (a tmux pane), attached to a door the
// test plays itself over vantrell.sock: what the pane shows, the frames the
// console sends, and every way it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/console_protocol.hpp"
#include "model/pc_screen.hpp"
#include "support/console_peer.hpp"
#include "support/e2e_harness.hpp"
#include "support/pc_keys.hpp"
#include "support/unprivileged_child.hpp"

namespace {

using namespace vantrell::e2e;
namespace protocol = vantrell::model::console;
using protocol::FrameType;
using vantrell::model::PcScreen;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;

// The door's end of vantrell.sock, played by the test: one console at a time.
class FakeDoor {
public:
    // The socket is bound and listening once the constructor returns, so a console started
    // afterwards can connect at once and waits in the backlog until accept() takes it.
    explicit FakeDoor(const fs::path& socketPath) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short and the address starts zeroed, so the last byte of
        // sun_path stays the terminator; a socket path has to be shorter than that array.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        // A constructor cannot use ASSERT_*, which returns from its function, so the failure is
        // recorded here and the test runs on.
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << socketPath;
        }
    }
    // Closes the descriptors only. The name stays in the directory, and a second FakeDoor bound to
    // the same path would fail.
    ~FakeDoor() {
        hangUp();
        ::close(listener_);
    }

    // Takes the console's connection and its Hello.
    bool accept() {
        // Polling first bounds the wait: when no console comes within kPatience the result is
        // false instead of a test that hangs in accept4.
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(kPatience.count())) != 1) return false;
        console_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const std::optional<protocol::Frame> hello = next();
        // The payload is decoded only once a frame has come and is a Hello; a different version
        // counts as no Hello.
        return hello && hello->type == FrameType::Hello && protocol::decodeHello(hello->payload) == protocol::kVersion;
    }

    // Frames that are nothing but their type, such as End and ShellRequest, go out with the empty
    // default payload.
    void send(FrameType type, const std::string& payload = {}) {
        writeFully(console_, protocol::encodeFrame(type, payload), "the console");
    }
    void show(const PcScreen& screen) { send(FrameType::Screen, protocol::encodeScreen(screen)); }

    // The console's next frame; nullopt when it closed or sent none in time.
    std::optional<protocol::Frame> next() {
        // One read may bring several frames or only part of one. Frames already buffered are
        // therefore handed out first, and the socket is read only when the reader has no whole
        // frame left. Each wait gets the full kPatience again, so a frame arriving in pieces may
        // take longer than that in total.
        for (;;) {
            if (std::optional<protocol::Frame> frame = reader_.next()) return frame;
            pollfd waiting{console_, POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(kPatience.count())) != 1) return std::nullopt;
            char bytes[4096];
            const ssize_t n = ::read(console_, bytes, sizeof bytes);
            if (n <= 0) return std::nullopt;
            reader_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        }
    }
    // Takes the next frame off the stream whatever its type. Anything but a Key gives nullopt,
    // which equals no key, so a test that expects a key also proves that nothing else came before
    // it.
    std::optional<vantrell::model::PcKey> nextKey() {
        const std::optional<protocol::Frame> frame = next();
        if (!frame || frame->type != FrameType::Key) return std::nullopt;
        return protocol::decodeKey(frame->payload);
    }

    // True when the console closed its end.
    bool consoleLeft() {
        // A closed connection also makes poll report the descriptor, and read then returns 0.
        // Unread bytes make this false, so a frame sent just before leaving fails the check; bytes
        // already taken into reader_ are not looked at.
        pollfd waiting{console_, POLLIN, 0};
        char byte;
        return ::poll(&waiting, 1, static_cast<int>(kPatience.count())) == 1 && ::read(console_, &byte, 1) == 0;
    }

    // Resetting to -1 lets the destructor call this again after a test has hung up itself, and
    // makes it do nothing when no console was ever accepted.
    void hangUp() {
        if (console_ >= 0) ::close(console_);
        console_ = -1;
    }

private:
    int listener_ = -1;
    // It is -1 while no console is attached. poll skips a negative descriptor, so next() then
    // waits out kPatience and returns nullopt.
    int console_ = -1;
    // Keeps the bytes left over after a frame for the following next() call.
    protocol::FrameReader reader_;
};

// A screen like the door's: a title in light magenta, a status bar in
// black on white.
PcScreen doorScreen(const std::string& title) {
    PcScreen screen;
    screen.setColours(13, 0);
    screen.write(title, true);
    // The bar is written with no placeCursor of its own: choosing the window puts the cursor at
    // its top, so the text lands on row 24, which the tests read as rows()[23].
    screen.setWindow(24, 25);
    screen.setColours(0, 7);
    screen.write(" Jane Caller                   Vantrell Door 2.0", false);
    // Back to the caller's rows 1 to 23, with the cursor on row 2, column 1, just below the title.
    screen.setWindow(1, 23);
    screen.placeCursor(2, 1);
    return screen;
}

// Plays the door for one console at a time: attach() does the handshake and returns the pane, and
// the test then talks to the console through `door` and to the sysop's terminal through the pane.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests may take the program and
        // tmux for granted.
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    }

    // A console in a pane, attached to the fake door and showing its screen.
    std::unique_ptr<TmuxPane> attach() { return attach(node); }
    std::unique_ptr<TmuxPane> attach(const NodeDirectory& where) {
        // The listener has to exist before the pane starts, or the console would find no door and
        // end with status 1.
        door = std::make_unique<FakeDoor>(where / "vantrell.sock");
        auto pane =
            std::make_unique<TmuxPane>(where.path(), std::vector<std::string>{"CONSOLE", where.path().string()});
        // EXPECT rather than ASSERT, since this function returns a value and ASSERT_* works only
        // in void ones.
        EXPECT_TRUE(door->accept()) << pane->screen();
        door->send(FrameType::Welcome, protocol::encodeWelcome());
        door->show(doorScreen("Night Owl BBS"));
        // Seeing the title proves that the console took the Welcome and drew the screen, so keys
        // pressed after attach() reach a console that is ready.
        EXPECT_TRUE(pane->waitFor("Night Owl BBS")) << pane->screen();
        return pane;
    }

    static void expectModesKept(const TmuxPane& pane) {
        // Checked first because two missing values would compare equal and hide that nothing was
        // measured. Callers wait for the pane's exit before they come here.
        ASSERT_TRUE(pane.modesBefore().has_value());
        EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
    }

    NodeDirectory node;
    std::unique_ptr<FakeDoor> door;
};

TEST_F(ConsoleTest, DrawsTheDoorsScreenLiveAndSendsTheSysopsKeys) {
    auto pane = attach();
    EXPECT_EQ(pane->rows()[0], "Night Owl BBS");
    EXPECT_EQ(pane->rows()[23], " Jane Caller                   Vantrell Door 2.0");
    // rows() counts from 0 and colouredRow() from 1, so this is the same row as rows()[23]. 30 is
    // the ANSI code for a black foreground, colour 0 in doorScreen.
    EXPECT_THAT(pane->colouredRow(24), HasSubstr("30m")) << "the status bar is black on white";

    pane->press("Up");
    EXPECT_EQ(door->nextKey(), vantrell::testing::greyUp());
    pane->press("F10");
    EXPECT_EQ(door->nextKey(), vantrell::testing::functionKey(10));

    // The farewell screen is seen in the pane before End goes out, so a console that ends at once
    // cannot be blamed for a screen it had no time to draw.
    door->show(doorScreen("Sysop has requested that you return"));
    EXPECT_TRUE(pane->waitFor("Sysop has requested that you return")) << pane->screen();
    door->send(FrameType::End);

    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("has ended"));
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, AnIdleConsoleSleepsAndStillTakesAKeyAtOnce) {
    auto pane = attach();
    const std::optional<pid_t> console = pane->doorPid();
    ASSERT_TRUE(console.has_value());
    // Let it settle into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Both counts are running totals, so only their difference says anything about the second in
    // between. A single timer tick in the console would already raise the slices.
    const Scheduled before = scheduledSoFar(*console);
    ASSERT_GE(before.slices, 0) << "no /proc/PID/schedstat";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Scheduled after = scheduledSoFar(*console);

    EXPECT_EQ(after.slices - before.slices, 0);
    EXPECT_EQ(after.cpuNanos - before.cpuNanos, 0);
    // Zero wake-ups would also fit a console that hangs; the key arriving at the door rules that
    // out.
    pane->press("F10");
    EXPECT_EQ(door->nextKey(), vantrell::testing::functionKey(10));
}

TEST_F(ConsoleTest, CtrlRightBracketDetachesAndTheDoorSeesTheConsoleGo) {
    auto pane = attach();

    // The console acts on this key itself: had it passed it on as a Key frame, consoleLeft() would
    // read a byte instead of the end of the connection.
    pane->press("C-]");

    EXPECT_TRUE(door->consoleLeft());
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("detached"));
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, ADoorThatGoesAwayEndsTheConsoleWithStatusZero) {
    auto pane = attach();

    // No End frame is sent before the connection drops, which is why the pane says the door went
    // away rather than that it has ended; the status is 0 in both cases.
    door->hangUp();

    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("went away"));
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, AShellRequestGivesTheSysopAShellAndTheDoorHearsWhenItEnds) {
    auto pane = attach();

    // The sysop asks for it; as the door does, its banner on the screen,
    // then the request.
    pane->press("M-d");
    EXPECT_EQ(door->nextKey(), vantrell::testing::altD());
    PcScreen shellScreen;
    // placeCursor takes the row first, so the banner starts on row 1 at column 20.
    shellScreen.placeCursor(1, 20);
    shellScreen.write(" Type EXIT to return to Vantrell Door", false);
    shellScreen.placeCursor(2, 1);
    door->show(shellScreen);
    door->send(FrameType::ShellRequest);

    ASSERT_EQ(useTheDoorsShell(*pane), "");
    // This is the first frame since Alt-D. Had anything typed in the shell leaked through to the
    // door, a Key frame would stand here instead of ShellDone.
    const std::optional<protocol::Frame> done = door->next();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->type, FrameType::ShellDone);
    // The shell's text is gone: the console draws the door's screen again.
    ASSERT_TRUE(pane->waitForRows([](const std::vector<std::string>& rows) {
        // The fake door sends no new screen after ShellDone, so the console has to redraw the last
        // one it was given. Rows 2 and 3 are empty on that screen, so no shell output may remain
        // there.
        return rows[0].find("Type EXIT") != std::string::npos && rows[1].find("shell-42") == std::string::npos &&
               rows[2].find("shell-42") == std::string::npos;
    })) << pane->screen();

    pane->press("Up");
    EXPECT_EQ(door->nextKey(), vantrell::testing::greyUp()) << "the keys are the door's again";
    door->send(FrameType::End);
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, ASignalEndsTheConsoleWithTheTerminalGivenBack) {
    const struct {
        int signal;
        // The expected status follows the shell's convention of 128 plus the signal number:
        // SIGTERM is 15 and gives 143, SIGINT is 2 and gives 130.
        int status;
    } cases[] = {{SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGINT, 128 + SIGINT}, {SIGQUIT, 128 + SIGQUIT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // Every signal gets its own directory, because the fake door of the round before leaves
        // its socket's name behind and still exists while attach() builds the next one.
        NodeDirectory where;
        auto pane = attach(where);
        const std::optional<pid_t> console = pane->doorPid();
        ASSERT_TRUE(console.has_value());

        ::kill(*console, c.signal);

        EXPECT_EQ(pane->waitForExit(), c.status) << pane->screen();
        EXPECT_TRUE(door->consoleLeft());
        expectModesKept(*pane);
    }
}

TEST_F(ConsoleTest, NoDoorRunningThereIsSaidWithStatusOne) {
    // The mode is also accepted in lower case, and without a directory argument the console looks
    // in the one it was started in.
    TmuxPane pane(node.path(), {"console"});

    EXPECT_EQ(pane.waitForExit(), 1) << pane.screen();
    EXPECT_THAT(pane.screen(), HasSubstr("vantrell: no door is running in this directory"));
    expectModesKept(pane);
}

// Root's console in a node directory others may write to, where a stranger
// listens on vantrell.sock: it names the stranger and ends with status 1
// before it has sent even its hello.
TEST(ConsoleOfRoot, RefusesAStrangersDoorBeforeItSendsAnything) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    NodeDirectory node;
    NodeDirectory scratch;
    // The unprivileged user must be able to create the socket in this directory and rename it.
    ASSERT_EQ(::chmod(node.path().c_str(), 0777), 0);
    int heard = -1;
    // Runs on a thread of its own, since the call lasts until the stranger is finished and the
    // console has to be started meanwhile.
    std::thread stranger([&] {
        heard = vantrell::testing::resultAsUnprivilegedUser(scratch.path(), [&] {
            FakeDoor door(node / "listening.sock");
            // Listening before the name is there: the console finds a door.
            if (::rename((node / "listening.sock").c_str(), (node / "vantrell.sock").c_str()) != 0) return 10;
            // A console that connects and leaves without a byte makes accept() false, so 0 is the
            // result wanted. 11 means a Hello arrived, 10 that the rename failed, and the initial
            // -1 that no result was stored.
            return door.accept() ? 11 : 0;
        });
    });
    ASSERT_TRUE(eventually([&] { return fs::is_socket(node / "vantrell.sock"); }));

    NodeDirectory elsewhere;
    DoorProcess console(elsewhere.path(), {"CONSOLE", node.path().string()});
    EXPECT_EQ(console.waitForExit(), 1);
    EXPECT_EQ(console.errors(), "vantrell: the door in " + node.path().string() +
                                    " is not run by its owner (it runs as nobody; the directory belongs to root, "
                                    "vantrell.sock to nobody)\n");
    // The join must come before `heard` is read, as the thread writes it without any lock.
    stranger.join();
    EXPECT_EQ(heard, 0) << "the stranger's door got a hello";
}

// --- A real door: a headless caller run -----------------------------------

const std::vector<std::string> kAnnouncement = {"Console night on the board."};
// Only the tail of the prompt, searched for in the raw bytes sent to the caller; the panes are
// searched for the whole line.
const std::string kContinue = "] to continue...";

// Runs the real program at both ends. It takes the node directory and the skips from ConsoleTest,
// but the inherited fake `door` stays empty here and the running door is `doorRun`.
class ConsoleOnADoorTest : public ConsoleTest {
protected:
    // A caller's run with no terminal at all, the caller on a pty named in
    // vantrell.ports, waiting at its prompt with its socket there.
    void startDoor(const std::vector<std::string>& announcement = kAnnouncement) {
        if (IsSkipped()) return;
        node.writeAnnouncement(announcement);
        caller = CallerLine::onPty();
        CallerSetup setup;
        // The pty has to be open before the setup is written, because the setup names its path and
        // the door reads it on starting.
        setup.portTarget = caller->portTarget();
        doorRun = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{writeCallerSetup(node, setup)});
        ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << doorRun->errors();
        ASSERT_TRUE(eventually([&] { return fs::is_socket(node / "vantrell.sock"); })) << doorRun->errors();
    }

    // `vantrell CONSOLE` in the node directory, showing the door's prompt.
    std::unique_ptr<TmuxPane> console() {
        auto pane = std::make_unique<TmuxPane>(node.path(), std::vector<std::string>{"CONSOLE"});
        EXPECT_TRUE(pane->waitFor("Press [ENTER] to continue...")) << pane->screen();
        return pane;
    }

    // `vantrell CONSOLE dir` run as another user, without a terminal: its
    // exit status, and what it said in `said`.
    int consoleOfAnotherUser(std::string& said) {
        NodeDirectory scratch;
        // A copy the other user can run: the build may lie under a home
        // directory that only its owner may enter (root's is 0700).
        const std::string binary = (scratch / "vantrell").string();
        std::filesystem::copy_file(doorBinary(), binary);
        const std::string directory = node.path().string();
        const std::string log = (scratch / "console.err").string();
        // The function given here runs as the other user, and its result comes back as the status.
        // 126 and 127 mark a failed preparation and a failed exec, as in a shell, so neither can
        // pass for the console's own status 1.
        const int status = vantrell::testing::resultAsUnprivilegedUser(scratch.path(), [&] {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // dup2 does not copy the close-on-exec flag, so descriptors 0, 1 and 2 survive the
            // exec while `in` and `out` themselves are closed by it.
            if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) return 126;
            const char* argv[] = {binary.c_str(), "CONSOLE", directory.c_str(), nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
            return 127;
        });
        // Has to be read before `scratch` goes out of scope; a missing log gives an empty string.
        said = scratch.read("console.err").value_or("");
        return status;
    }

    // Declared before doorRun and so destroyed after it: the line outlives the object for the
    // process that uses it.
    std::unique_ptr<CallerLine> caller;
    std::unique_ptr<DoorProcess> doorRun;
};

TEST_F(ConsoleOnADoorTest, WatchesAHeadlessCallerRunGivesMinutesAndSendsTheCallerBack) {
    startDoor();
    auto pane = console();
    const std::vector<std::string> rows = pane->rows();
    EXPECT_EQ(rows[3], kAnnouncement[0]) << pane->screen();
    // A minute may pass between the start of the run and this snapshot, so 28 is as good as 29.
    // `before` is taken from the same snapshot: from 29, cursor up must give 34, or 33 after a
    // tick.
    EXPECT_THAT(rows[23],
                AnyOf(Eq(statusBarTop("Jane Caller", "2400", 29)), Eq(statusBarTop("Jane Caller", "2400", 28))));
    EXPECT_EQ(rows[24], statusBarBottom());
    const int before = statusBarMinutes(rows[23]);

    pane->press("Up");

    // The clock may tick a minute off meanwhile.
    EXPECT_TRUE(pane->waitForRows([&](const std::vector<std::string>& shown) {
        const int minutes = statusBarMinutes(shown[23]);
        return minutes == before + 5 || minutes == before + 4;
    })) << pane->screen();

    pane->press("F10");

    EXPECT_EQ(doorRun->waitForExit(), 0) << doorRun->errors();
    // Compares the caller's bytes with their colours and the stored banner, not just the visible
    // text.
    EXPECT_TRUE(caller->waitFor(colour(12) + "Sysop has requested that you return to " + colour(14) +
                                "Night Owl BBS\r\n\r\n\r\n" + goldenBytes("return-banner")))
        << visible(caller->received());
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("Sysop has requested that you return to Night Owl BBS"));
    EXPECT_THAT(pane->screen(), HasSubstr("has ended"));
    expectModesKept(*pane);
    // Checked only after the door has exited, so there is no moment at which the socket may still
    // be there rightly.
    EXPECT_FALSE(fs::exists(node / "vantrell.sock"));
}

TEST_F(ConsoleOnADoorTest, ShowsExactlyWhatTheDoorsOwnTerminalShowsAndItsKeysCountThere) {
    node.writeAnnouncement(kAnnouncement);
    TmuxPane local(node.path(), {"LOCAL"});
    ASSERT_TRUE(local.waitFor("Press [ENTER] to continue...")) << local.screen();
    ASSERT_TRUE(eventually([&] { return fs::is_socket(node / "vantrell.sock"); }));
    // The console runs in a directory without a door and finds this one only through its argument.
    NodeDirectory elsewhere;
    TmuxPane watching(elsewhere.path(), {"CONSOLE", node.path().string()});
    ASSERT_TRUE(watching.waitFor("Press [ENTER] to continue...")) << watching.screen();

    auto sameScreens = [&] {
        // The text of all rows is compared first, then the colours row by row.
        if (local.rows() != watching.rows()) return false;
        for (int row = 1; row <= 25; ++row) {
            if (local.colouredRow(row) != watching.colouredRow(row)) return false;
        }
        return true;
    };
    const int before = statusBarMinutes(local.rows()[23]);
    watching.press("Down");
    EXPECT_TRUE(local.waitForRows([&](const std::vector<std::string>& rows) {
        const int minutes = statusBarMinutes(rows[23]);
        return minutes == before - 5 || minutes == before - 6;
    })) << local.screen();
    // The two panes draw at slightly different moments, and the clock may tick between two
    // readings, so one comparison could fail although the screens agree a moment later.
    EXPECT_TRUE(eventually(sameScreens)) << local.screen() << "\n" << watching.screen();

    // Enter pressed in the console answers the prompt of the door in the other pane, and both
    // programs end.
    watching.press("Enter");
    EXPECT_EQ(local.waitForExit(), 0) << local.screen();
    EXPECT_EQ(watching.waitForExit(), 0) << watching.screen();
    expectModesKept(watching);
}

TEST_F(ConsoleOnADoorTest, AnotherUsersConsoleIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a console as another user";
    startDoor();

    std::string said;
    EXPECT_EQ(consoleOfAnotherUser(said), 1);
    EXPECT_THAT(said, HasSubstr("belongs to another user"));

    // With the file's mode out of the way, the door itself says no.
    ::chmod(node.path().c_str(), 0755);
    ::chmod((node / "vantrell.sock").c_str(), 0666);
    EXPECT_EQ(consoleOfAnotherUser(said), 1);
    // The exact text, unlike the looser match above, shows that this refusal came from the door
    // over the connection.
    EXPECT_EQ(said, "vantrell: this door belongs to another user\n");

    // After both refusals the door still serves its caller and ends normally.
    caller->send("\r");
    EXPECT_EQ(doorRun->waitForExit(), 0) << doorRun->errors();
}

TEST_F(ConsoleOnADoorTest, TheSysopChatsWithTheCallerFromTheConsole) {
    startDoor();
    auto pane = console();
    const std::string sysopColour = colour(9);

    pane->press("F7");
    ASSERT_TRUE(caller->waitFor("Sysop CHAT active...")) << visible(caller->received());
    ASSERT_TRUE(pane->waitFor("Sysop, press F8 to exit.")) << pane->screen();
    caller->send("hi");
    ASSERT_TRUE(pane->waitFor("hi")) << pane->screen();
    pane->type("yo");
    // Each of the sysop's letters is preceded by its colour code, so the bytes never contain a
    // plain "yo" to wait for.
    ASSERT_TRUE(caller->waitFor(sysopColour + "y" + sysopColour + "o")) << visible(caller->received());
    pane->press("F8");
    ASSERT_TRUE(caller->waitFor("Sysop CHAT Deactivated.")) << visible(caller->received());

    caller->send("\r");
    EXPECT_EQ(doorRun->waitForExit(), 0) << doorRun->errors();
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

TEST_F(ConsoleOnADoorTest, AltDGivesTheSysopAShellOnTheConsolesTerminal) {
    startDoor();
    auto pane = console();

    pane->press("M-d");

    ASSERT_TRUE(caller->waitFor("Sysop has dropped to DOS.  Please wait...")) << visible(caller->received());
    // An empty string is the helper's word that all went well in the shell; anything else is
    // printed as the failure.
    ASSERT_EQ(useTheDoorsShell(*pane), "");

    ASSERT_TRUE(caller->waitFor("Sysop has returned from DOS, You may now resume...")) << visible(caller->received());
    ASSERT_TRUE(pane->waitFor("Sysop has returned from DOS, You may now resume...")) << pane->screen();
    caller->send("\r");
    EXPECT_EQ(doorRun->waitForExit(), 0) << doorRun->errors();
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

TEST_F(ConsoleOnADoorTest, AConsoleThatStopsReadingDoesNotHoldTheCallerBack) {
    // A long announcement to a caller who reads a little at a time, so the
    // door draws screens for seconds: some hundred, far more than a console's
    // socket holds (a few dozen).
    std::vector<std::string> announcement;
    // The text alone comes to 448,894 bytes. Read at most 512 at a time, that takes at least 877
    // reads with a 2 ms pause after each, so the caller is busy for 1.7 seconds or more.
    for (int line = 1; line <= 20000; ++line) announcement.push_back("Line " + std::to_string(line) + " of the news.");
    node.writeAnnouncement(announcement);
    // The test opens the pty itself so that it decides how fast the caller's side is read.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const std::string slavePath = ::ptsname(master);
    // Holding the slave open keeps reads on the master from failing with EIO while the door does
    // not have it open.
    const int heldSlave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    CallerSetup setup;
    setup.portTarget = slavePath;
    doorRun = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{writeCallerSetup(node, setup)});
    // A console that attaches as the door starts and never reads.
    std::unique_ptr<vantrell::testing::ConsolePeer> stalled;
    // The socket appears only some time after the door starts, so each attempt makes a new peer
    // until one connects.
    ASSERT_TRUE(eventually([&] {
        stalled = std::make_unique<vantrell::testing::ConsolePeer>(node / "vantrell.sock");
        return stalled->connected();
    })) << doorRun->errors();
    stalled->hello();

    std::string received;
    const auto giveUpAt = std::chrono::steady_clock::now() + 6 * kPatience;
    while (received.find(kContinue) == std::string::npos && std::chrono::steady_clock::now() < giveUpAt) {
        pollfd waiting{master, POLLIN, 0};
        // The short wait brings the loop back to its deadline even when the door sends nothing.
        if (::poll(&waiting, 1, 100) != 1) continue;
        char bytes[512];
        const ssize_t n = ::read(master, bytes, sizeof bytes);
        if (n > 0) received.append(bytes, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // FIONREAD gives the number of bytes waiting unread at the console. Without this check the
    // test would also pass if the door had never sent that console anything.
    int queued = 0;
    ::ioctl(stalled->fd(), FIONREAD, &queued);
    ASSERT_THAT(received, HasSubstr(kContinue)) << "the caller got " << received.size() << " bytes";
    EXPECT_THAT(received, HasSubstr("Line 20000 of the news."));
    EXPECT_GT(queued, 0) << "the console was attached and sent screens";

    // The stalled console is still connected here, so the exit shows that it does not hold up the
    // door's ending either.
    writeFully(master, "\r", "the caller's line");
    EXPECT_EQ(doorRun->waitForExit(), 0) << doorRun->errors();
    ::close(heldSlave);
    ::close(master);
}

}  // namespace
