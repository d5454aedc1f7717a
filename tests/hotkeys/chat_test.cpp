/*
 * Drives the sysop chat inside readLine with scripted keys, caller bytes and clock steps, then
 * checks what the caller was sent and what the local screen shows. A test starts a run, hands
 * script() its steps and calls readLine; when the door waits, the next step changes the machine,
 * so list order is the order of events. F7 opens the chat in a remote run and F8 closes it.
 * readLine then goes on until an Enter comes or the run ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/door_fixture.hpp"
#include "term/line_input.hpp"

namespace vantrell::testing {

using term::readLine;
namespace {

class ChatTest : public DoorTest {
protected:
    // Runs one step per wait of the door, in order.
    void script(std::vector<std::function<void(ScriptedMachine&)>> steps) {
        // The position lives in the closure, which is why the lambda is mutable. When the steps
        // are used up, further waits change nothing, and the door is left to its own timeouts.
        machine.onWait = [steps = std::move(steps), next = std::size_t{0}](ScriptedMachine& m) mutable {
            if (next < steps.size()) steps[next++](m);
        };
    }
    static void sysopTypes(ScriptedMachine& m, const std::string& text) { m.typeNow(text); }

    const std::string opening = "\r\n\r\n" + colour(10) + "Sysop CHAT active...\r\n\r\n";
    const std::string closing = "\r\n" + colour(10) + "Sysop CHAT Deactivated.  Press <ENTER> to continue...\r\n\r\n";
};

TEST_F(ChatTest, BothSidesTypeInTheirColoursAndF8Closes) {
    startRemoteRun();
    script({
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [](ScriptedMachine& m) { m.line->callerSends("x"); },
        [](ScriptedMachine& m) { m.typeNow("y\r"); },
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(8)); },
        [](ScriptedMachine& m) { m.line->callerSends("\r"); },
    });
    line->sent.clear();
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    // Of the two line ends after closing, the first ends the saved input, empty here, and the
    // second answers the caller's Enter.
    EXPECT_EQ(line->sent,
              opening + colour(12) + "x" + colour(9) + "y" + colour(9) + "\r\n" + closing + "\r\n" + "\r\n");
    // Local: the chat's own line in bright white, the letters in their colours.
    EXPECT_EQ(machine.row(4), "Sysop, press F8 to exit.");
    EXPECT_EQ(machine.pcScreen.at(4, 1).fg, 15);
    EXPECT_EQ(machine.row(6), "xy");
    EXPECT_EQ(machine.pcScreen.at(6, 1).fg, 12);
    EXPECT_EQ(machine.pcScreen.at(6, 2).fg, 9);
    EXPECT_EQ(machine.row(8), "Sysop CHAT Deactivated.  Press <ENTER> to continue...");
}

TEST_F(ChatTest, TheChatsTimeIsGivenBackAndTheLineGetsFourMinutes) {
    machine.letTimePass();
    startRemoteRun();
    // The scripted clock starts at noon and callEnd counts seconds from midnight, so taking off
    // 43200 leaves the seconds the caller has.
    const float leftBefore = s().callEnd - 12 * 3600;
    script({
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [](ScriptedMachine& m) {
            m.advanceSeconds(1200);
            m.keys.push_back(functionKey(8));
        },
    });
    // After the chat nobody types: the line gives up 240 seconds later.
    EXPECT_EQ(run([] { readLine(); }), 0);
    // inputDeadline - 240 is the moment the line began to wait after the chat. If the chat ends at
    // 44400, the deadline is 44640 and callEnd must have moved on by 1200 to leave the same time.
    EXPECT_EQ(s().callEnd - s().inputDeadline + 240, leftBefore);
    const double endedAt = static_cast<double>(machine.nowMillis) / 1000 - 12 * 3600;
    EXPECT_NEAR(endedAt, 1200 + 241, 2);
}

TEST_F(ChatTest, WordWrapCarriesShortWordsWithTheBackspaceQuirk) {
    startRemoteRun();
    std::string first;
    // Thirteen times five characters fill 65 columns; cat, the backspace and rstuv bring that to
    // 72, and the v causes the wrap. The eight erasures then take the seven visible letters and
    // the blank before them, so 64 characters stay.
    for (int i = 0; i < 13; ++i) first += "aaaa ";
    script({
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [first](ScriptedMachine& m) { m.typeNow(first + "cat\br" + "stuv"); },
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(8)); },
        [](ScriptedMachine& m) { m.line->callerSends("\r"); },
    });
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    // The erase before the wrap takes the eight characters of the word buffer
    // (c, a, t, r, s, t, u, v) although the screen shows seven.
    EXPECT_EQ(machine.row(6), first.substr(0, 64));
    EXPECT_EQ(machine.row(7), "catrstuv");
    std::string erase;
    for (int i = 0; i < 8; ++i) erase += "\b \b";
    EXPECT_NE(line->sent.find(colour(9) + "v" + erase + "\r\ncatrstuv"), std::string::npos);
}

TEST_F(ChatTest, LongWordsAreSplitAndExtendedKeysEchoAsTwoBytes) {
    startRemoteRun();
    script({
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [](ScriptedMachine& m) {
            m.typeNow(std::string(73, 'w'));
            m.keys.push_back(functionKey(1));
        },
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(8)); },
        [](ScriptedMachine& m) { m.line->callerSends("\r"); },
    });
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    // The break comes once the cursor has passed column 72.
    EXPECT_EQ(machine.row(6), std::string(72, 'w'));
    // F1 arrives as a zero byte and a semicolon. The explicit length of 3 is needed because the
    // zero would end a plain literal.
    EXPECT_EQ(machine.pcScreen.rowText(7).substr(0, 3), std::string("w\0;", 3));
    EXPECT_NE(line->sent.find(colour(9) + "w\r\n" + colour(9) + "w" + colour(9) + std::string("\0;", 2)),
              std::string::npos);
}

TEST_F(ChatTest, CallersEscapeDoesNotCloseAndCarrierLossEndsTheRun) {
    machine.letTimePass();
    startRemoteRun();
    script({
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [](ScriptedMachine& m) { m.line->callerSends("\x1b"); },
        [](ScriptedMachine& m) { m.line->status = 16; },
    });
    line->sent.clear();
    EXPECT_EQ(run([] { readLine(); }), 0);
    // The Escape is echoed in the caller's colour and no closing text follows, so the chat was
    // still open when the run ended.
    EXPECT_EQ(line->sent, opening + colour(12) + "\x1b");
    EXPECT_EQ(machine.row(5), std::string(19, ' ') + "Carrier Dropped - Returning to Test Board");
}

TEST_F(ChatTest, NoChatInALocalRun) {
    startLocalRun();
    script({
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [](ScriptedMachine& m) { m.typeNow("\r"); },
    });
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(machine.row(1), "");
    EXPECT_EQ(machine.row(2), "");
}

TEST_F(ChatTest, SavedTextIsWrittenAgainWhenTheChatEnds) {
    startRemoteRun();
    script({
        [](ScriptedMachine& m) { m.line->callerSends("q"); },
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(7)); },
        [](ScriptedMachine& m) { m.keys.push_back(functionKey(8)); },
        [](ScriptedMachine& m) { m.line->callerSends("z\r"); },
    });
    line->sent.clear();
    ASSERT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_EQ(s().inputLine, "z") << "what was typed before the chat is dropped";
    // The final six bytes show the order: q and its line end come back after the closing text,
    // then z is echoed and Enter ends the line.
    EXPECT_EQ(line->sent.substr(line->sent.size() - 6), "q\r\nz\r\n") << "the saved character and a line end";
}

}  // namespace
}  // namespace vantrell::testing
