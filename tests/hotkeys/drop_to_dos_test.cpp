/*
 * Drives the Alt-D hot key through readLine and checks what the sysop's screen, the caller's line
 * and the typed text hold afterwards. Each test starts a local or remote run, scripts the machine
 * with callbacks and then hands a body to run. onWait feeds keys while the door waits for input;
 * shell stands in for the DOS shell, where a test can inspect the screen, send caller bytes, throw
 * or drop the carrier. An empty result from run means the body returned normally, and 0 means the
 * run was ended.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/errors.hpp"
#include "support/door_fixture.hpp"
#include "term/line_input.hpp"
#include "term/status_bar.hpp"

namespace vantrell::testing {

using term::drawStatusBar;
using term::readLine;
namespace {

class DropToDosTest : public DoorTest {};

TEST_F(DropToDosTest, ShellRunsWithTheBannerAndTheDoorComesBackRedrawn) {
    startRemoteRun();
    drawStatusBar();
    int step = 0;
    // Only the first wait presses Alt-D, so a second shell run would be the door's own doing.
    machine.onWait = [&](ScriptedMachine& m) {
        if (step++ == 0) m.keys.push_back(altD());
    };
    std::string bannerSeen;
    int bannerColumn = 0;
    machine.shell = [&](ScriptedMachine& m) {
        bannerSeen = m.row(1);
        // 38 cells on blue from column 20, EXIT in bright white.
        for (int c = 1; c <= 80; ++c) {
            if (m.pcScreen.at(1, c).bg == 1 && bannerColumn == 0) bannerColumn = c;
            EXPECT_EQ(m.pcScreen.at(1, c).bg, c >= 20 && c <= 57 ? 1 : 0) << c;
        }
        // Column 20 holds the leading blank, so Type fills 21 to 24 and EXIT 26 to 29; column 31
        // starts the next word, back in yellow.
        EXPECT_EQ(m.pcScreen.at(1, 26).fg, 15) << "EXIT stands out";
        EXPECT_EQ(m.pcScreen.at(1, 31).fg, 14);
        EXPECT_EQ(m.row(24).substr(0, 12), " Jane Caller") << "the bar's row 24 stays";
        // The caller types while the sysop is away; nothing is lost.
        m.line->callerSends("b\r");
        m.pcScreen.write("shell output", true);
    };
    line->callerSends("a");
    // The a is queued but not yet read, so its echo still lands in sent after this clear.
    line->sent.clear();
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(machine.shellRuns, 1);
    // The 37 characters after the 19 blanks end in column 56; the 38th blue cell is a blank that
    // row() leaves off.
    EXPECT_EQ(bannerSeen, std::string(19, ' ') + " Type EXIT to return to Vantrell Door");
    EXPECT_EQ(bannerColumn, 20);
    EXPECT_EQ(s().inputLine, "ab") << "the line being typed survives the shell";
    EXPECT_EQ(line->sent, "a\r\n" + colour(14) + "Sysop has dropped to DOS.  Please wait...\r\n" + colour(14) +
                              std::string(79, ' ') + "\r\n\r\n" + colour(14) +
                              "Sysop has returned from DOS, You may now resume...\r\n \r\nb\r\n");
    EXPECT_EQ(machine.row(2), "Sysop has returned from DOS, You may now resume...");
    EXPECT_EQ(machine.row(25).substr(0, 20), " [Alt-D]=Drop to DOS");
}

TEST_F(DropToDosTest, AltDWithNumLockWorksWithCapsLockDoesNot) {
    startLocalRun();
    int step = 0;
    machine.onWait = [&](ScriptedMachine& m) {
        // Two presses but one shell run: Caps Lock blocks the first, Num Lock does not block the
        // second, and Enter then ends readLine.
        switch (step++) {
            case 0: m.keys.push_back(altD(model::shift::kCapsLock)); break;
            case 1: m.keys.push_back(altD(model::shift::kNumLock)); break;
            default: m.typeNow("\r");
        }
    };
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(machine.shellRuns, 1);
}

TEST_F(DropToDosTest, ShellThatCannotStartGoesToTheTrapAndHotKeysAreOffMeanwhile) {
    startLocalRun();
    machine.onWait = [](ScriptedMachine& m) { m.keys.push_back(altD()); };
    bool hotKeyRanInShell = false;
    machine.shell = [&](ScriptedMachine& m) {
        // F10 is queued before the throw, so a hot key served while the shell fails would leave
        // its message on the screen.
        m.keys.push_back(functionKey(10));
        throw model::RunTimeError{model::kIllegalFunctionCall};
    };
    bool trapped = false;
    try {
        run([] { readLine(); });
    } catch (const model::RunTimeError& failure) {
        trapped = failure.number == model::kIllegalFunctionCall;
    }
    EXPECT_TRUE(trapped) << "the failure reaches the door's error trap";
    for (int r = 1; r <= 23; ++r) hotKeyRanInShell |= machine.row(r).find("Sysop has requested") != std::string::npos;
    EXPECT_FALSE(hotKeyRanInShell);
}

TEST_F(DropToDosTest, WithoutASysopsTerminalAltDDoesNothing) {
    startRemoteRun();
    machine.hasShell = false;
    int step = 0;
    machine.onWait = [&](ScriptedMachine& m) {
        if (step++ == 0) {
            m.keys.push_back(altD());
        } else {
            m.line->callerSends("\r");
        }
    };
    line->callerSends("a");
    line->sent.clear();
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(machine.shellRuns, 0);
    EXPECT_EQ(line->sent, "a\r\n") << "the caller is told nothing";
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(machine.row(r).find("DOS"), std::string::npos) << r;
    EXPECT_EQ(machine.row(1), "a");
    EXPECT_EQ(s().inputLine, "a");
}

TEST_F(DropToDosTest, CarrierLostDuringTheShellEndsTheRunAfterIt) {
    startRemoteRun();
    machine.onWait = [](ScriptedMachine& m) { m.keys.push_back(altD()); };
    // 16 is clear-to-send alone. Without the carrier bit, 128, the run ends once the shell
    // returns.
    machine.shell = [](ScriptedMachine& m) { m.line->status = 16; };
    EXPECT_EQ(run([] { readLine(); }), 0);
    // The text is 41 characters long, so centring gives (80 - 41) / 2 = 19 blanks, rounded down.
    EXPECT_EQ(machine.row(5), std::string(19, ' ') + "Carrier Dropped - Returning to Test Board");
}

}  // namespace
}  // namespace vantrell::testing
