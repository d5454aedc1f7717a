// `vantrell CONSOLE` in a real terminal (a tmux pane), attached to a door the
// test plays itself over vantrell.sock: what the pane shows, the frames the
// console sends, and every way it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/console_protocol.hpp"
#include "model/pc_screen.hpp"
#include "support/e2e_harness.hpp"
#include "support/pc_keys.hpp"

namespace {

using namespace vantrell::e2e;
namespace protocol = vantrell::model::console;
using protocol::FrameType;
using vantrell::model::PcScreen;
using ::testing::HasSubstr;

// The door's end of vantrell.sock, played by the test: one console at a time.
class FakeDoor {
public:
    explicit FakeDoor(const fs::path& socketPath) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << socketPath;
        }
    }
    ~FakeDoor() {
        hangUp();
        ::close(listener_);
    }

    // Takes the console's connection and its Hello.
    bool accept() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(kPatience.count())) != 1) return false;
        console_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const std::optional<protocol::Frame> hello = next();
        return hello && hello->type == FrameType::Hello && protocol::decodeHello(hello->payload) == protocol::kVersion;
    }

    void send(FrameType type, const std::string& payload = {}) {
        writeFully(console_, protocol::encodeFrame(type, payload), "the console");
    }
    void show(const PcScreen& screen) { send(FrameType::Screen, protocol::encodeScreen(screen)); }

    // The console's next frame; nullopt when it closed or sent none in time.
    std::optional<protocol::Frame> next() {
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
    std::optional<vantrell::model::PcKey> nextKey() {
        const std::optional<protocol::Frame> frame = next();
        if (!frame || frame->type != FrameType::Key) return std::nullopt;
        return protocol::decodeKey(frame->payload);
    }

    // True when the console closed its end.
    bool consoleLeft() {
        pollfd waiting{console_, POLLIN, 0};
        char byte;
        return ::poll(&waiting, 1, static_cast<int>(kPatience.count())) == 1 && ::read(console_, &byte, 1) == 0;
    }

    void hangUp() {
        if (console_ >= 0) ::close(console_);
        console_ = -1;
    }

private:
    int listener_ = -1;
    int console_ = -1;
    protocol::FrameReader reader_;
};

// A screen like the door's: a title in light magenta, a status bar in
// black on white.
PcScreen doorScreen(const std::string& title) {
    PcScreen screen;
    screen.setColours(13, 0);
    screen.write(title, true);
    screen.setWindow(24, 25);
    screen.setColours(0, 7);
    screen.write(" Jane Caller                   Vantrell Door 2.0", false);
    screen.setWindow(1, 23);
    screen.placeCursor(2, 1);
    return screen;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    }

    // A console in a pane, attached to the fake door and showing its screen.
    std::unique_ptr<TmuxPane> attach() {
        door = std::make_unique<FakeDoor>(node / "vantrell.sock");
        auto pane = std::make_unique<TmuxPane>(node.path(), std::vector<std::string>{"CONSOLE", node.path().string()});
        EXPECT_TRUE(door->accept()) << pane->screen();
        door->send(FrameType::Welcome, protocol::encodeWelcome());
        door->show(doorScreen("Night Owl BBS"));
        EXPECT_TRUE(pane->waitFor("Night Owl BBS")) << pane->screen();
        return pane;
    }

    static void expectModesKept(const TmuxPane& pane) {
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
    EXPECT_THAT(pane->colouredRow(24), HasSubstr("30m")) << "the status bar is black on white";

    pane->press("Up");
    EXPECT_EQ(door->nextKey(), vantrell::testing::greyUp());
    pane->press("F10");
    EXPECT_EQ(door->nextKey(), vantrell::testing::functionKey(10));

    door->show(doorScreen("Sysop has requested that you return"));
    EXPECT_TRUE(pane->waitFor("Sysop has requested that you return")) << pane->screen();
    door->send(FrameType::End);

    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("has ended"));
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, CtrlRightBracketDetachesAndTheDoorSeesTheConsoleGo) {
    auto pane = attach();

    pane->press("C-]");

    EXPECT_TRUE(door->consoleLeft());
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("detached"));
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, ADoorThatGoesAwayEndsTheConsoleWithStatusZero) {
    auto pane = attach();

    door->hangUp();

    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("went away"));
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, AShellRequestGivesTheSysopAShellAndTheDoorHearsWhenItEnds) {
    auto pane = attach();

    door->send(FrameType::ShellRequest);

    ASSERT_TRUE(pane->waitForRows([](const std::vector<std::string>& rows) {
        return rows[0] == rowWith({{20, " Type EXIT to return to Vantrell Door"}});
    })) << pane->screen();
    pane->type("echo shell-$((6*7))");
    pane->press("Enter");
    ASSERT_TRUE(pane->waitFor("shell-42")) << pane->screen();
    pane->type("exit");
    pane->press("Enter");
    const std::optional<protocol::Frame> done = door->next();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->type, FrameType::ShellDone);
    ASSERT_TRUE(pane->waitForRows([](const std::vector<std::string>& rows) { return rows[0] == "Night Owl BBS"; }))
        << pane->screen();

    pane->press("Up");
    EXPECT_EQ(door->nextKey(), vantrell::testing::greyUp()) << "the keys are the door's again";
    door->send(FrameType::End);
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    expectModesKept(*pane);
}

TEST_F(ConsoleTest, NoDoorRunningThereIsSaidWithStatusOne) {
    TmuxPane pane(node.path(), {"console"});

    EXPECT_EQ(pane.waitForExit(), 1) << pane.screen();
    EXPECT_THAT(pane.screen(), HasSubstr("vantrell: no door is running in this directory"));
    expectModesKept(pane);
}

}  // namespace
