// The real machine's parts on their own: a utility's script lines from a
// pipe, and the one wait over the sysop's keyboard and drawn output.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/event_loop.hpp"
#include "platform/machine/script_input.hpp"
#include "platform/process/signals.hpp"
#include "support/bounded_child.hpp"

namespace vantrell::platform {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeWrite();
        if (fds[0] >= 0) ::close(fds[0]);
    }
    void write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
    void closeWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int in() const { return fds[0]; }
    int out() const { return fds[1]; }
};

std::vector<std::string> allLines(ScriptInput& script) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = script.readLine()) lines.push_back(*line);
    return lines;
}

TEST(ScriptInputTest, GivesEachLineWithoutItsEndAndTheLastUnended) {
    Pipe pipe;
    pipe.write("first\r\n\nthird\n");
    pipe.write("unended");
    pipe.closeWrite();
    ScriptInput script(pipe.in());
    EXPECT_EQ(allLines(script), (std::vector<std::string>{"first", "", "third", "unended"}));
    EXPECT_EQ(script.readLine(), std::nullopt);  // the end stays the end
}

TEST(ScriptInputTest, KeepsOnlyTheStartOfAnOverlongLine) {
    Pipe pipe;
    ScriptInput script(pipe.in());
    // More than the pipe holds: written beside the reader.
    std::thread writer([&pipe] {
        const std::string chunk(4096, 'x');
        for (std::size_t sent = 0; sent < 3 * ScriptInput::kMostLineBytes; sent += chunk.size()) pipe.write(chunk);
        pipe.write("\nnext\n");
        pipe.closeWrite();
    });
    const std::optional<std::string> first = script.readLine();
    const std::optional<std::string> second = script.readLine();
    writer.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), ScriptInput::kMostLineBytes);
    EXPECT_EQ(second, std::optional<std::string>("next"));
}

TEST(ScriptInputTest, AWaitingSignalEndsTheScriptInsteadOfWaitingForInput) {
    // In a child: the signal stays pending there, and a read that waits for
    // input despite it ends the child's time instead of the suite's.
    const int result = testing::resultInBoundedChild([] {
        Pipe pipe;  // open, and nothing ever comes
        installSignalHandlers();
        ::raise(SIGTERM);
        ScriptInput script(pipe.in());
        return script.readLine() ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
}

// The sysop's side of a wait, with a pipe for a keyboard and one for the
// terminal's drawn output.
struct FakeLocal final : LocalWaits {
    int keyboard = -1;
    int drawing = -1;
    std::vector<short> reads;
    int flushes = 0;

    int keyboardFd() const override { return keyboard; }
    void readKeyboard(short revents) override {
        reads.push_back(revents);
        char bytes[64];
        if (revents & POLLIN) (void)!::read(keyboard, bytes, sizeof bytes);
        if (!(revents & POLLIN)) keyboard = -1;
    }
    int drawingFd() const override { return drawing; }
    void flushDrawing() override {
        ++flushes;
        drawing = -1;  // all of it taken
    }
    int millisUntilKeyTimeout(std::int64_t) const override { return -1; }
};

// Long enough that a wait which missed its event ends at the deadline
// instead, and the test sees it did nothing.
constexpr int kLongWait = 10'000;

TEST(EventLoopTest, AKeyEndsTheWaitAndIsRead) {
    Pipe keys;
    keys.write("a");
    FakeLocal local;
    local.keyboard = keys.in();
    waitForEvents(local, nullptr, nullptr, false, kLongWait);
    ASSERT_EQ(local.reads.size(), 1u);
    EXPECT_TRUE(local.reads[0] & POLLIN);
}

TEST(EventLoopTest, AKeyboardThatHungUpIsReadAsGone) {
    Pipe keys;
    keys.closeWrite();
    FakeLocal local;
    local.keyboard = keys.in();
    waitForEvents(local, nullptr, nullptr, false, kLongWait);
    ASSERT_EQ(local.reads.size(), 1u);
    EXPECT_TRUE(local.reads[0] & POLLHUP);
    EXPECT_EQ(local.keyboard, -1);
}

TEST(EventLoopTest, DrawnOutputGoesOutOnTheWayWithoutEndingTheWait) {
    Pipe keys, screen;
    FakeLocal local;
    local.keyboard = keys.in();
    local.drawing = screen.out();
    // The terminal has room at once; the key comes a moment later. A wait
    // that ended on the flush would return without it.
    std::thread typist([&keys] {
        ::usleep(200'000);
        keys.write("k");
    });
    waitForEvents(local, nullptr, nullptr, false, kLongWait);
    typist.join();
    EXPECT_EQ(local.flushes, 1);
    EXPECT_EQ(local.reads.size(), 1u);
}

}  // namespace
}  // namespace vantrell::platform
