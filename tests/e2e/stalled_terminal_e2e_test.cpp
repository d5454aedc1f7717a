// A sysop's terminal that stops taking output (XOFF, a dead ssh session, a
// pane nobody reads) never holds up the caller; once it takes output again
// it shows the screen as it is then.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/pty_session.hpp"

namespace {

using namespace vantrell::e2e;

struct StallCase {
    const char* name;
    Stall stall;
};

void PrintTo(const StallCase& stall, std::ostream* out) { *out << stall.name; }

class StalledTerminalTest : public ::testing::TestWithParam<StallCase> {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
        // Far more than a terminal's buffers hold, drawn while it scrolls by.
        for (int line = 1; line <= 2000; ++line) {
            std::string text = "Line " + std::to_string(line) + " of the notice: the board moves to a new host ";
            text.resize(79, '.');
            announcement.push_back(text);
        }
        node.writeAnnouncement(announcement);
    }

    NodeDirectory node;
    std::vector<std::string> announcement;
};

TEST_P(StalledTerminalTest, CallerGetsEverythingAndTheScreenCatchesUp) {
    std::unique_ptr<CallerLine> caller = CallerLine::onPty();
    std::unique_ptr<PtySession> run = startCallerRun(node, *caller, std::string("xterm-256color"), GetParam().stall);
    PtySession& door = *run;

    const std::string opening = callerOpening(announcement);
    ASSERT_TRUE(caller->waitForBytes(opening.size())) << caller->received().size() << " of " << opening.size();
    EXPECT_EQ(caller->received(), opening);

    door.endStall();
    // The terminal catches up: it ends up showing the prompt under the last
    // line, with the status bar.
    std::vector<std::string> rows;
    const auto shown = [&] { return std::find(rows.begin(), rows.end(), "Press [ENTER] to continue..."); };
    const bool caughtUp = eventually([&] {
        rows = screenAfter(door.output(), node.path());
        return rows.size() == 25 && shown() != rows.end() && rows[24] == statusBarBottom();
    });
    ASSERT_TRUE(caughtUp) << visible(door.output().substr(door.output().size() - 2000));
    ASSERT_GE(shown() - rows.begin(), 2);
    EXPECT_EQ(*(shown() - 2), announcement.back());
    EXPECT_GE(statusBarMinutes(rows[23]), 28) << rows[23];

    caller->send("\r");
    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    const std::string expected = opening + callerClosing();
    caller->waitForBytes(expected.size());
    EXPECT_EQ(caller->received().substr(opening.size()), callerClosing());
    EXPECT_TRUE(sameModes(door.modesNow(), door.modesBefore()));
}

// The door ends while its terminal still takes nothing: it does not wait for
// the terminal, and the terminal's modes are back.
TEST_P(StalledTerminalTest, RunEndsWhileTheTerminalStillTakesNothing) {
    std::unique_ptr<CallerLine> caller = CallerLine::onPty();
    std::unique_ptr<PtySession> run = startCallerRun(node, *caller, std::string("xterm-256color"), GetParam().stall);
    PtySession& door = *run;

    ASSERT_TRUE(caller->waitFor("] to continue...")) << caller->received().size() << " bytes";
    caller->send("\r");

    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    EXPECT_TRUE(caller->waitFor(callerClosing()));
    EXPECT_TRUE(sameModes(door.modesNow(), door.modesBefore()));
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledTerminalTest,
                         ::testing::Values(StallCase{"Xoff", Stall::Xoff}, StallCase{"NotRead", Stall::Unread}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
