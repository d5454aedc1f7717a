/*
 * Exercises the door's input and output calls on a scripted machine and line, and checks what the
 * sysop's hot keys do while those calls run. Keys enter through machine.keys, either queued
 * beforehand or pushed by the onWait, onBoundary and statusScript hooks, which place a press at a
 * chosen moment. Results are read back from the call state, the screen rows and line->sent. run()
 * yields an exit code when the call was ended and no value when its body simply returned, so the
 * tests can tell the two apart. Looping tests call resetState() before each start, since a press
 * shifts callEnd.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hotkeys/hot_keys.hpp"
#include "model/pc_key.hpp"
#include "runtime/steps.hpp"
#include "support/door_fixture.hpp"
#include "support/error_number.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"
#include "term/status_bar.hpp"

namespace vantrell::testing {

using term::drawStatusBar;
using term::pressEnterPrompt;
using term::readLine;
using term::write;
namespace {

class HotKeysTest : public DoorTest {
protected:
    const std::string banner = "\xae Closing the WILDCAT! Door and Returning to BBS -- Please Wait \xaf";

    // Presses `key` at the first wait of whatever runs next.
    void pressAtFirstWait(model::PcKey key) {
        // The mutable flag lives inside the stored hook, so later waits add nothing. Without it
        // the key would be queued again at each wait.
        machine.onWait = [key, done = false](ScriptedMachine& m) mutable {
            if (!done) m.keys.push_back(key);
            done = true;
        };
    }
};

TEST_F(HotKeysTest, F10WhileTheCallerTypesShowsThePendingCharacterTwice) {
    startRemoteRun();
    line->callerSends("a");
    pressAtFirstWait(functionKey(10));
    // Drops what starting the run sent, so the comparison below covers the typed character and the
    // way out and nothing earlier.
    line->sent.clear();
    EXPECT_EQ(run([] { readLine(); }), 0);
    // One typed "a" must go out twice, ahead of the line end and the notice. The match is exact,
    // so a change in colour or line ends on the way out shows up here.
    EXPECT_EQ(line->sent, "aa\r\n" + colour(12) + "Sysop has requested that you return to " + colour(14) +
                              "Test Board\r\n\r\n\r\n" + goldenBytes("return-banner"));
    EXPECT_EQ(machine.row(1), "aa");
    EXPECT_EQ(machine.row(2), "Sysop has requested that you return to Test Board");
    // The notice is on row 2 and three line ends follow it, which puts the banner on row 5.
    EXPECT_EQ(machine.row(5), banner);
    EXPECT_EQ(line->controlWrites.back(), 1) << "plain exit";
}

TEST_F(HotKeysTest, F10InALocalRunWritesLocallyOnly) {
    startLocalRun();
    pressAtFirstWait(functionKey(10, model::shift::kCtrl));  // any shift state
    EXPECT_EQ(run([] { pressEnterPrompt(); }), 0);
    // A local run names DOS as the place to return to, where the remote run names the board.
    EXPECT_EQ(machine.row(3), "Sysop has requested that you return to DOS");
    EXPECT_EQ(line->sent, "");
}

TEST_F(HotKeysTest, CursorKeysMoveTheEndOfTheCallByFiveMinutes) {
    struct Case {
        const char* name;
        model::PcKey key;
        float change;
        // What the key leaves in the input line. It stays empty for hot keys and for unassigned
        // extended keys; the keypad 8 with Num Lock on is ordinary text and leaves "8".
        std::string text = "";
    };
    const Case cases[] = {
        {"grey up", greyUp(), 300},
        {"grey down", greyDown(), -300},
        {"grey up with Num Lock", greyUp(model::shift::kNumLock), 300},
        {"keypad 8, Num Lock off", extendedKey(model::scan::kUp), 300},
        {"keypad 2, Num Lock off", extendedKey(model::scan::kDown), -300},
        {"grey up with Caps Lock is no hot key", greyUp(model::shift::kCapsLock), 0},
        {"ctrl up is no hot key", greyUp(model::shift::kCtrl), 0},
        {"keypad 8 with Num Lock is no hot key", model::PcKey{"8", model::scan::kUp, model::shift::kNumLock}, 0, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from fresh state, so neither the call end nor the input line carries
        // over from the case before.
        resetState();
        startLocalRun();
        drawStatusBar();
        const float before = s().callEnd;
        machine.keys.push_back(c.key);
        // The Enter behind the key lets readLine() finish, so the case ends by a normal return
        // whether or not the key was a hot key.
        machine.typeNow("\r");
        ASSERT_FALSE(run([] { readLine(); }).has_value());
        EXPECT_EQ(s().callEnd - before, c.change);
        EXPECT_EQ(s().inputLine, c.text);
    }
}

TEST_F(HotKeysTest, CursorDownTenTimesEndsTheCallAtTheNextOutput) {
    startRemoteRun("30");
    drawStatusBar();
    int presses = 0;
    machine.onWait = [&](ScriptedMachine& m) {
        // One press per wait, so each cursor down is handled separately. The limit is already
        // passed after the sixth (29 - 30 = -1), yet the prompt must go on taking keys until the
        // tenth.
        if (++presses <= 10) {
            m.keys.push_back(greyDown());
        } else {
            // Enter on the eleventh wait lets the prompt go on to its next output, which is where
            // the expired limit takes effect.
            m.typeNow("\r");
        }
    };
    EXPECT_EQ(run([] { pressEnterPrompt(); }), 0);
    EXPECT_EQ(machine.pcScreen.rowText(24).substr(75, 4), "-21 ") << "29 minutes less 50";
    EXPECT_NE(machine.pcScreen.rowText(2).find("TIME LIMIT EXCEEDED!"), std::string::npos);
    // The 21 bytes are the 20 characters of the message and its carriage return, so nothing may be
    // sent after them.
    EXPECT_EQ(line->sent.substr(line->sent.size() - 21), "TIME LIMIT EXCEEDED!\r");
}

// A terminal that sends several presses in one write hands them over in one
// read; each still moves the end of the call.
TEST_F(HotKeysTest, CursorKeysArrivingTogetherEachCount) {
    startLocalRun();
    drawStatusBar();
    const float before = s().callEnd;
    machine.keys.insert(machine.keys.end(), {greyDown(), greyDown(), greyDown()});
    machine.typeNow("\r");
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(s().callEnd - before, -900);
    EXPECT_EQ(machine.pcScreen.rowText(24).substr(75, 4), " 983") << "998 minutes less 15";
}

// A real machine looks at the keys only every few boundaries, so other
// cursor keys' handlers can start at any step of the bar's redraw for the
// first: wherever they come in, each counts and the bar and cursor end right.
TEST_F(HotKeysTest, OtherCursorKeysAtAnyStepOfTheBarsRedrawCount) {
    for (int at = 1; at <= 16; ++at) {
        SCOPED_TRACE("down, down at boundary " + std::to_string(at) + " of up's handler");
        resetState();
        startLocalRun();
        drawStatusBar();
        // Parks the cursor away from the bar, so a redraw that fails to put it back is noticed
        // below.
        machine.pcScreen.placeCursor(5, 10);
        const float before = s().callEnd;
        int boundaries = 0;
        machine.onBoundary = [&](ScriptedMachine& m) {
            // Counting starts only once up's handler has moved callEnd, and the equality holds for
            // a single boundary, so the two downs go in once. The sum is then 300 - 600 = -300, or
            // 998 - 5 = 993 minutes on the bar.
            if (s().callEnd != before && ++boundaries == at) m.keys.insert(m.keys.end(), {greyDown(), greyDown()});
        };
        machine.keys.push_back(greyUp());
        machine.typeNow("\r");
        std::optional<int> exited;
        // Two results are taken from one call: errorNumberOf() shows that no runtime error was
        // raised, and exited shows whether the call was ended.
        ASSERT_EQ(errorNumberOf([&] { exited = run([] { readLine(); }); }), 0);
        ASSERT_FALSE(exited.has_value());
        EXPECT_EQ(s().callEnd - before, -300);
        EXPECT_EQ(machine.pcScreen.rowText(24).substr(75, 4), " 993");
        // The bar sits on rows 24 and 25, outside the text window. A redraw cut into by another
        // handler must still leave the window ending at row 23.
        EXPECT_EQ(machine.pcScreen.windowBottom(), 23);
        EXPECT_EQ(machine.pcScreen.cursorRow(), 6) << "back where it was, then the line end";
        // The hook holds references to this pass's locals, so it has to go before they do.
        machine.onBoundary = nullptr;
    }
}

TEST_F(HotKeysTest, ACursorKeyAtAnyStepOfDrawingTheWholeBarCounts) {
    for (int at = 1; at <= 40; ++at) {
        SCOPED_TRACE("down at boundary " + std::to_string(at) + " of the bar");
        resetState();
        startLocalRun();
        const float before = s().callEnd;
        int boundaries = 0;
        // Drawing may take fewer boundaries than the loop tries. The flag records whether the
        // press took place, and the expectations follow it: 993 minutes with a press, 998 without.
        bool pressed = false;
        machine.onBoundary = [&](ScriptedMachine& m) {
            if (++boundaries != at) return;
            m.keys.push_back(greyDown());
            pressed = true;
        };
        ASSERT_EQ(errorNumberOf([] { drawStatusBar(); }), 0);
        machine.onBoundary = nullptr;
        EXPECT_EQ(s().callEnd - before, pressed ? -300 : 0);
        EXPECT_EQ(machine.pcScreen.rowText(24).substr(75, 4), pressed ? " 993" : " 998");
        EXPECT_EQ(machine.pcScreen.rowText(25).substr(1, 19), "[Alt-D]=Drop to DOS");
        EXPECT_EQ(machine.pcScreen.windowBottom(), 23);
        EXPECT_EQ(machine.pcScreen.cursorRow(), 1);
    }
}

TEST_F(HotKeysTest, AKeyPressedDuringAClearToSendWaitRunsInsideTheWait) {
    machine.letTimePass();
    startRemoteRun();
    drawStatusBar();
    int reads = 0;
    line->statusScript = [&] {
        ++reads;
        if (reads == 2) machine.keys.push_back(greyUp());
        // 128 is carrier and 16 is clear-to-send. The key is queued at the second read and
        // clear-to-send comes only at the sixth, so the press falls well inside the wait.
        return static_cast<std::uint8_t>(reads < 6 ? 128 : 128 | 16);
    };
    const float before = s().callEnd;
    write("x");
    EXPECT_EQ(s().callEnd - before, 300);
    // The bar is redrawn as well as the call extended: 29 minutes and 5 more give 34.
    EXPECT_EQ(machine.pcScreen.rowText(24).substr(75, 4), " 34 ");
}

TEST_F(HotKeysTest, F10EndsTheCallWhileTheModemHoldsCtsDown) {
    machine.letTimePass();  // the way out waits for clear-to-send up to its grace
    startRemoteRun();
    line->status = 128;  // carrier, never clear-to-send
    pressAtFirstWait(functionKey(10));
    EXPECT_EQ(run([] { write("held back"); }), 0);
    EXPECT_TRUE(line->isClosed);
    EXPECT_EQ(line->controlWrites.back() & 1, 1);
}

// F10's text and banner wait for clear-to-send as every send does; a modem
// that holds CTS down past the way out's two seconds gets none of it, and
// the call ends all the same.
TEST_F(HotKeysTest, F10WaitsForClearToSendUpToTheGrace) {
    struct Case {
        const char* name;
        int ctsAfterMillis;  // -1: never
        bool sent;
    };
    // The cases lie on both sides of the two-second grace: 1000 ms is in time, 2500 ms is too
    // late, and -1 never satisfies the test in the status script.
    for (const Case& c : {Case{"CTS rises after a second", 1000, true}, Case{"CTS rises too late", 2500, false},
                          Case{"CTS never rises", -1, false}}) {
        SCOPED_TRACE(c.name);
        resetState();
        runtime::resetSession();
        runtime::steps::install(&machine);
        machine.letTimePass();
        startRemoteRun();
        line->sent.clear();
        // Taken just before the key is queued, so the rise of clear-to-send and the time limit
        // below are measured from the same moment.
        const std::int64_t pressed = machine.nowMillis;
        line->statusScript = [this, &c, pressed]() -> std::uint8_t {
            const bool clear = c.ctsAfterMillis >= 0 && machine.nowMillis - pressed >= c.ctsAfterMillis;
            if (clear) return runtime::msr::kDcd | runtime::msr::kCts | runtime::msr::kDsr;
            // Checked at each status read while clear-to-send is down, so bytes that slip out
            // early are caught even in the case that sends later.
            EXPECT_EQ(line->sent, "") << "sent while the modem said stop";
            return runtime::msr::kDcd | runtime::msr::kDsr;
        };
        machine.keys.push_back(functionKey(10));
        EXPECT_EQ(run([] { pressEnterPrompt(); }), 0);
        EXPECT_TRUE(line->isClosed);
        EXPECT_EQ(line->controlWrites.back() & 1, 1) << "DTR up";
        // Allows 100 ms over the two seconds of grace.
        EXPECT_LE(machine.nowMillis - pressed, 2100) << "two seconds at most";
        if (c.sent) {
            EXPECT_NE(line->sent.find("Sysop has requested that you return to "), std::string::npos);
            EXPECT_NE(line->sent.find(goldenBytes("return-banner")), std::string::npos);
        } else {
            EXPECT_EQ(line->sent, "");
        }
    }
}

TEST_F(HotKeysTest, F10EndsTheCallWhenTheCallerStoppedReading) {
    machine.letTimePass();
    startRemoteRun();
    line->stalled = true;
    pressAtFirstWait(functionKey(10));
    const std::int64_t before = machine.nowMillis;
    EXPECT_EQ(run([] { write("never read"); }), 0);
    EXPECT_TRUE(line->isClosed);
    EXPECT_LE(machine.nowMillis - before, 4000) << "the way out gives a stalled line two seconds";
    EXPECT_GT(machine.waits, 0) << "waiting for room blocks instead of spinning";
}

TEST_F(HotKeysTest, AHandlersOwnKeyIsHeldAndRunsOnceMoreAfterwards) {
    startLocalRun();
    drawStatusBar();
    int presses = 0;
    // While the first extendCall runs (its refresh writes the bar), press up
    // three more times: they count as one further run.
    machine.onBoundary = [&](ScriptedMachine& m) {
        // A local call starts with 998 minutes, which is 59880 seconds, so this is true only after
        // the first extension has been added. The three presses therefore arrive while that
        // handler is still at work.
        if (s().callEnd - s().callStart > 59880 && presses < 3) {
            ++presses;
            m.keys.push_back(greyUp());
        }
    };
    const float before = s().callEnd;
    machine.keys.push_back(greyUp());
    machine.typeNow("\r");
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    // The first run adds 300 and the three held presses together add another 300; counting each
    // would give 1200.
    EXPECT_EQ(s().callEnd - before, 600);
}

TEST_F(HotKeysTest, CallerBytesNeverRunAHandler) {
    startRemoteRun();
    drawStatusBar();
    const float before = s().callEnd;
    // F10, F7, cursor up and Alt-D as a terminal would send them.
    line->callerSends("\x1b[21~\x1b[18~\x1b[A\033d\x1bOA\r");
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(s().callEnd, before);
    // The escape bytes are dropped and the rest of each sequence stays as typed text. Keys from
    // the line must not reach the handlers, or a caller could extend the call or open a shell.
    EXPECT_EQ(s().inputLine, "[21~[18~[AdOA");
    EXPECT_EQ(machine.shellRuns, 0);
}

TEST_F(HotKeysTest, F8ReadsAsEscapeOutsideAChatAndIsIgnored) {
    startLocalRun();
    machine.keys.push_back(functionKey(8));
    machine.keys.push_back(functionKey(8, model::shift::kLeftShift));
    machine.typeNow("ok\r");
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(s().inputLine, "ok");
}

}  // namespace
}  // namespace vantrell::testing
