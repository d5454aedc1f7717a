// The sysop's hot keys, pressed on the terminal (a tmux pane) while the door
// waits at its ENTER prompt; and the caller's bytes, which must never act as
// hot keys however much they look like them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

// The same rows go into the node's file in SetUp and into callerOpening for the expected bytes, so
// the two agree whatever the text is.
const std::vector<std::string> kAnnouncement = {"Hot keys tonight."};
// Matched against the sysop's drawn pane, where F10ReturnsToTheBoard needs it to be a whole row;
// kContinue, its tail after the word ENTER, is looked for in the caller's raw bytes.
const std::string kPrompt = "Press [ENTER] to continue...";
const std::string kContinue = "] to continue...";

class HotKeyTest : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so the bodies may start a door
    // without checking again. The announcement has to be on disk before the first pane starts.
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
        node.writeAnnouncement(kAnnouncement);
    }

    // A LOCAL run waiting at its prompt.
    std::unique_ptr<TmuxPane> startLocal() {
        // A function that returns a value cannot use ASSERT_, so a prompt that never comes is
        // recorded as a failure and the pane is still handed back.
        auto pane = std::make_unique<TmuxPane>(node.path(), std::vector<std::string>{"LOCAL"});
        EXPECT_TRUE(pane->waitFor(kPrompt)) << pane->screen();
        return pane;
    }

    // A caller's run, the caller on a pty, waiting at its prompt.
    std::unique_ptr<TmuxPane> startCaller() {
        // The caller's line comes first because its device name goes into the configuration the
        // door is started with. It is kept in the fixture so that the test can send and read on it
        // afterwards.
        caller = CallerLine::onPty();
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        auto pane = std::make_unique<TmuxPane>(node.path(), std::vector<std::string>{writeCallerSetup(node, setup)});
        // The caller's bytes and the sysop's screen arrive separately; waiting for both means a
        // key pressed next finds the door at its prompt on either side.
        EXPECT_TRUE(caller->waitFor(kContinue)) << visible(caller->received());
        EXPECT_TRUE(pane->waitFor(kPrompt)) << pane->screen();
        return pane;
    }

    // Rows count from 0: 23 is the upper row of the status bar and 24 the lower, so the pane must
    // have at least 24 rows.
    static int minutesShown(const TmuxPane& pane) { return statusBarMinutes(pane.rows()[23]); }

    static void expectModesKept(const TmuxPane& pane) {
        // Without this check two absent values would compare equal and pass. A failure here leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(pane.modesBefore().has_value());
        EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
    }

    NodeDirectory node;
    std::unique_ptr<CallerLine> caller;
};

// Up to `count` rows, from the first row that reads `first`.
std::vector<std::string> rowsFrom(const std::vector<std::string>& rows, const std::string& first, std::size_t count) {
    // The match is on the whole row and the first one wins. The end is clamped: with 25 rows, a
    // match at 22 and a count of 6, min(25, 28) gives the three rows 22 to 24.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == first) {
            return std::vector<std::string>(rows.begin() + static_cast<long>(i),
                                            rows.begin() + static_cast<long>(std::min(rows.size(), i + count)));
        }
    }
    return {};
}

TEST_F(HotKeyTest, F10ReturnsToTheBoard) {
    auto pane = startLocal();

    pane->press("F10");

    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    // Since the first row must equal the prompt exactly, this also shows that F10 echoed nothing
    // after it.
    EXPECT_EQ(rowsFrom(pane->rows(), kPrompt, 6),
              (std::vector<std::string>{kPrompt, "", "Sysop has requested that you return to DOS", "", "",
                                        "\u00ab Closing the WILDCAT! Door and Returning to BBS -- Please Wait \u00bb"}))
        << pane->screen();
    expectModesKept(*pane);
}

TEST_F(HotKeyTest, F10InACallerRunSendsTheCallerBackToTheBoard) {
    auto pane = startCaller();

    pane->press("F10");

    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    // The whole stream from the caller's first byte. The return banner stands where callerClosing
    // would come in a run ended with ENTER, and the board's name has a colour of its own.
    const std::string expected = callerOpening(kAnnouncement) + "\r\n\r\n" + colour(12) +
                                 "Sysop has requested that you return to " + colour(14) + "Night Owl BBS\r\n" +
                                 "\r\n\r\n" + goldenBytes("return-banner");
    // The door's exit does not mean its last bytes have been collected yet, so wait for the full
    // length before comparing.
    caller->waitForBytes(expected.size());
    EXPECT_EQ(visible(caller->received()), visible(expected));
    EXPECT_THAT(pane->screen(), HasSubstr("Sysop has requested that you return to Night Owl BBS"));
}

// A node's map may list a stdio port beside the device this call is on: the
// call on the device still has the sysop's screen and hot keys.
TEST_F(HotKeyTest, AStdioPortElsewhereInTheMapLeavesADeviceCallItsSysopsScreen) {
    // startCaller is not used because the ports map must be written before the pane starts the
    // door.
    caller = CallerLine::onPty();
    CallerSetup setup;
    setup.portTarget = caller->portTarget();
    const std::string config = writeCallerSetup(node, setup);
    node.write("vantrell.ports", "COM1=" + caller->portTarget() + "\nCOM3=stdio\n");
    TmuxPane pane(node.path(), {config});
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received());
    ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.screen();
    // Twelve characters are the leading space and the eleven of the name; the rest of the row,
    // with its changing minutes, is left out.
    EXPECT_EQ(pane.rows()[23].substr(0, 12), " Jane Caller") << pane.screen();

    pane.press("F10");

    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    EXPECT_TRUE(caller->waitFor("Sysop has requested that you return to ")) << visible(caller->received());
}

struct MinuteKeysCase {
    const char* name;
    // Each element is one press call, so several keys in one string go to the terminal together.
    std::vector<std::string> keys;
    int change;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// otherwise a failing case is printed as raw bytes.
void PrintTo(const MinuteKeysCase& c, std::ostream* out) { *out << c.name; }

class MinuteKeysTest : public HotKeyTest, public ::testing::WithParamInterface<MinuteKeysCase> {};

TEST_P(MinuteKeysTest, CursorKeysChangeTheMinutesLeft) {
    auto pane = startLocal();
    const int before = minutesShown(*pane);
    ASSERT_THAT(before, AnyOf(Eq(998), Eq(997))) << pane->screen();

    for (const std::string& key : GetParam().keys) pane->press(key);

    // The clock may tick a minute off meanwhile.
    const int wanted = before + GetParam().change;
    // From 998, three Downs want 983, and 982 passes too; a lost key would leave 988 and fail.
    EXPECT_TRUE(pane->waitForRows([&](const std::vector<std::string>& rows) {
        const int shown = statusBarMinutes(rows[23]);
        return shown == wanted || shown == wanted - 1;
    })) << "wanted "
        << wanted << ":\n"
        << pane->screen();
    EXPECT_EQ(pane->rows()[24], statusBarBottom());

    pane->press("Enter");
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
}

INSTANTIATE_TEST_SUITE_P(Keys, MinuteKeysTest,
                         ::testing::Values(MinuteKeysCase{"Up", {"Up"}, 5}, MinuteKeysCase{"Down", {"Down"}, -5},
                                           MinuteKeysCase{"UpUpDown", {"Up", "Up", "Down"}, 5},
                                           // one write to the terminal: one read for the door
                                           MinuteKeysCase{"ThreeDownsAtOnce", {"Down Down Down"}, -15}),
                         [](const ::testing::TestParamInfo<MinuteKeysCase>& testCase) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // case names must have no spaces or hyphens.
                             return std::string(testCase.param.name);
                         });

TEST_F(HotKeyTest, AltDDropsToTheShellAndComesBack) {
    auto pane = startLocal();

    pane->press("M-d");

    ASSERT_EQ(useTheDoorsShell(*pane), "");

    ASSERT_TRUE(pane->waitFor("Sysop has returned from DOS, You may now resume...")) << pane->screen();
    // The message can be on screen before the status bar is back, so both of its rows are waited
    // for before the minutes are read.
    ASSERT_TRUE(pane->waitForRows([](const std::vector<std::string>& rows) {
        return statusBarMinutes(rows[23]) > 0 && rows[24] == statusBarBottom();
    })) << pane->screen();
    EXPECT_THAT(pane->rows()[23],
                AnyOf(Eq(statusBarTop("SysOp", "Local", 998)), Eq(statusBarTop("SysOp", "Local", 997))));

    pane->press("Enter");
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    EXPECT_THAT(pane->screen(), HasSubstr("Turning control over to door program.... Meeoow"));
    expectModesKept(*pane);
}

TEST_F(HotKeyTest, F7ChatsWithTheCallerUntilF8) {
    auto pane = startCaller();
    const std::string green = colour(10);
    const std::string callerColour = colour(12);
    const std::string sysopColour = colour(9);
    // Grows with each step and always starts at the caller's first byte, so each wait also checks
    // that nothing slipped in between earlier steps.
    std::string expected = callerOpening(kAnnouncement);

    pane->press("F7");
    expected += "\r\n\r\n" + green + "Sysop CHAT active...\r\n\r\n";
    ASSERT_TRUE(caller->waitFor(expected)) << visible(caller->received());
    ASSERT_TRUE(pane->waitFor("Sysop, press F8 to exit.")) << pane->screen();

    caller->send("hi");
    // Each character carries its own colour code, even when the same side typed the one before.
    // Waiting for this echo before the sysop types fixes the order that "hiyo" relies on.
    expected += callerColour + "h" + callerColour + "i";
    ASSERT_TRUE(caller->waitFor(expected)) << visible(caller->received());
    pane->type("yo");
    expected += sysopColour + "y" + sysopColour + "o";
    ASSERT_TRUE(caller->waitFor(expected)) << visible(caller->received());
    ASSERT_TRUE(pane->waitFor("hiyo")) << pane->screen();

    pane->press("F8");
    expected += "\r\n" + green + "Sysop CHAT Deactivated.  Press <ENTER> to continue...\r\n\r\n\r\n";
    ASSERT_TRUE(caller->waitFor(expected)) << visible(caller->received());

    // Leaving the chat does not answer the prompt: the caller's ENTER after F8 is what brings the
    // closing.
    caller->send("\r");
    expected += callerClosing();
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    caller->waitForBytes(expected.size());
    EXPECT_EQ(visible(caller->received()), visible(expected));
    expectModesKept(*pane);
}

// What a caller's terminal sends for the sysop's hot keys.
struct CallerBytesCase {
    const char* name;
    // Must hold no carriage return, which would answer the prompt before the marker is echoed.
    std::string bytes;
    std::string echoed;  // the printable part, which the prompt echoes
};

void PrintTo(const CallerBytesCase& c, std::ostream* out) { *out << c.name; }

class CallerBytesTest : public HotKeyTest, public ::testing::WithParamInterface<CallerBytesCase> {};

TEST_P(CallerBytesTest, NeverRunAHotKey) {
    auto pane = startCaller();
    const int before = minutesShown(*pane);
    ASSERT_THAT(before, AnyOf(Eq(29), Eq(28))) << pane->screen();

    // The marker's echo shows the door has taken every byte before it.
    caller->send(GetParam().bytes + "Z");
    const std::string echoed = GetParam().echoed + "Z";
    ASSERT_TRUE(caller->waitFor(callerOpening(kAnnouncement) + echoed)) << visible(caller->received());

    const std::optional<pid_t> pid = pane->doorPid();
    ASSERT_TRUE(pid.has_value());
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(*pid, 0), 0) << "the door ended";
    const std::string screen = pane->screen();
    // These three texts stand for F10, Alt-D and F7; the cursor keys would show in the minutes
    // instead, as 34 or 24 from 29, outside the one-minute tolerance.
    EXPECT_THAT(screen, Not(HasSubstr("Sysop has requested")));
    EXPECT_THAT(screen, Not(HasSubstr("Type EXIT")));
    EXPECT_THAT(screen, Not(HasSubstr("CHAT")));
    EXPECT_THAT(minutesShown(*pane), AnyOf(Eq(before), Eq(before - 1))) << screen;

    caller->send("\r");
    EXPECT_EQ(pane->waitForExit(), 0) << pane->screen();
    const std::string expected = callerOpening(kAnnouncement) + echoed + callerClosing();
    caller->waitForBytes(expected.size());
    EXPECT_EQ(visible(caller->received()), visible(expected));
    // Read again after the exit, to catch a change of minutes that came after the first look.
    EXPECT_THAT(minutesShown(*pane), AnyOf(Eq(before), Eq(before - 1))) << pane->screen();
}

// Alt-D is written in octal because the d would be taken as a further hex digit in "\x1bd"; the
// "[" in the others ends the hex escape. Each echoed text is the sequence without its escape byte.
INSTANTIATE_TEST_SUITE_P(
    HotKeySequences, CallerBytesTest,
    ::testing::Values(CallerBytesCase{"F10", "\x1b[21~", "[21~"}, CallerBytesCase{"AltD", "\033d", "d"},
                      CallerBytesCase{"CursorUp", "\x1b[A", "[A"}, CallerBytesCase{"CursorDown", "\x1b[B", "[B"},
                      CallerBytesCase{"F7", "\x1b[18~", "[18~"}),
    [](const ::testing::TestParamInfo<CallerBytesCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
