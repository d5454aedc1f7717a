/*
 * Checks how one line of input is read: what ends up in inputLine, what is echoed to the caller
 * and the local screen, and what is left for later reads. Input is usually queued first, with
 * callerSends for a remote run or as keys for a local one, and readLine then consumes it up to a
 * carriage return or semicolon. Tests that need input to arrive during a read supply it from
 * machine.onWait. Where line->sent is cleared before a read, only output from then on is compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/door_fixture.hpp"
#include "term/line_input.hpp"

namespace vantrell::testing {

using term::pressEnterPrompt;
using term::readLine;
namespace {

class LineInputTest : public DoorTest {
protected:
    // Empty when readLine came back normally; otherwise the status with which it ended the
    // program.
    std::optional<int> readOne() {
        return run([] { readLine(); });
    }
};

TEST_F(LineInputTest, CallerLineIsEchoedOnBothSidesAndEndedByCr) {
    startRemoteRun();
    line->callerSends("Hi\r");
    line->sent.clear();
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "Hi");
    EXPECT_EQ(line->sent, "Hi\r\n");
    EXPECT_EQ(machine.row(1), "Hi");
    EXPECT_EQ(s().outText, "");
    EXPECT_EQ(s().noNewline, 0);
}

TEST_F(LineInputTest, EditingRules) {
    struct Case {
        const char* name;
        std::string typed;
        std::string line;
        std::string sent;
    };
    // In the last case 254 characters less one leave 253, two y's fill the line to 255, and the
    // third is echoed but not kept. The escape before b is written in octal because a hex escape
    // would take the b as another digit.
    const Case cases[] = {
        {"backspace erases", "ab\bc\r", "ac", "ab\b \bc\r\n"},
        {"BEL erases like BS", "ab\ac\r", "ac", "ab\b \bc\r\n"},
        {"BS on an empty line does nothing", "\b\bx\r", "x", "x\r\n"},
        {"DEL is a character", "a\x7f\r", "a\x7f", "a\x7f\r\n"},
        {"LF and other controls are ignored", "a\n\x01\033b\r", "ab", "ab\r\n"},
        {"high bytes are characters", "\xe9\xff\r", "\xe9\xff", "\xe9\xff\r\n"},
        {"a burst past the limit after an erase keeps 255", std::string(254, 'x') + "\byyy\r",
         std::string(253, 'x') + "yy", std::string(254, 'x') + "\b \byyy\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        startRemoteRun();
        line->callerSends(c.typed);
        line->sent.clear();
        ASSERT_FALSE(readOne().has_value());
        EXPECT_EQ(s().inputLine, c.line);
        EXPECT_EQ(line->sent, c.sent);
    }
}

TEST_F(LineInputTest, LongLineKeeps255ButEchoesAll) {
    startRemoteRun();
    line->callerSends(std::string(300, 'x') + "\b\r");
    line->sent.clear();
    ASSERT_FALSE(readOne().has_value());
    // Only 255 of the 300 were kept, and the erase takes one of those, leaving 254.
    EXPECT_EQ(s().inputLine, std::string(254, 'x'));
    EXPECT_EQ(line->sent, std::string(300, 'x') + "\b \b\r\n");
}

// The caller's terminal erases the 79th character in place; the sysop's
// screen must show the same line, on the window's last row too.
TEST_F(LineInputTest, EraseAtTheEndOfTheWindowsLastRowMatchesTheCaller) {
    startRemoteRun();
    machine.pcScreen.placeCursor(24, 1);
    line->callerSends(std::string(79, 'x') + "\b\r");
    line->sent.clear();
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, std::string(78, 'x'));
    EXPECT_EQ(line->sent, std::string(79, 'x') + "\b \b\r\n");
    EXPECT_EQ(machine.row(23), std::string(78, 'x')) << "the line end scrolled the erased row up by one";
    // A second scroll would have moved the text up into row 22.
    EXPECT_EQ(machine.row(22), "");
    EXPECT_EQ(machine.row(24), "");
}

// A caller who types ahead of the prompt (or pastes several lines) has
// each line read by its own readLine: a line takes nothing past its CR.
TEST_F(LineInputTest, BytesAfterTheLineEndStayForTheNextRead) {
    startRemoteRun();
    // The second line is erased back to "t" and completed to "two" again; of the third line's 3000
    // characters 255 are kept but all are echoed.
    line->callerSends("one\rtwo\b\bwo\r" + std::string(3000, 'z') + "\r");
    line->sent.clear();
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "one");
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "two");
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, std::string(255, 'z'));
    EXPECT_EQ(line->sent, "one\r\ntwo\b \b\b \bwo\r\n" + std::string(3000, 'z') + "\r\n");
}

TEST_F(LineInputTest, TypeAheadFeedsTheNextReadsWithEcho) {
    startRemoteRun();
    line->callerSends("A;B;C\r");
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "A");
    // The semicolons have become carriage returns, so each stored answer ends like a typed line.
    EXPECT_EQ(s().typeAhead, "B\rC\r");
    line->sent.clear();
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "B");
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "C");
    EXPECT_EQ(line->sent, "B\r\nC\r\n");
    EXPECT_EQ(s().typeAhead, "");
}

TEST_F(LineInputTest, SemicolonsAloneGiveEmptyAnswers) {
    startRemoteRun();
    line->callerSends(";;\r");
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "");
    // Two semicolons and the CR make three empty answers: one returned already, two still stored.
    EXPECT_EQ(s().typeAhead, "\r\r");
    ASSERT_FALSE(readOne().has_value());
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "");
    EXPECT_EQ(s().typeAhead, "");
}

TEST_F(LineInputTest, LocalKeyboardAndExtendedKeys) {
    startLocalRun();
    machine.typeNow("ok");
    machine.keys.push_back(functionKey(1));
    machine.keys.push_back(functionKey(7));          // F7 is not trapped in a local run
    // Built from a list of characters because a plain string literal would end at its leading zero
    // byte.
    machine.press(std::string{'\0', 'G'}, 71, 128);  // Home
    machine.typeNow("\r");
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(s().inputLine, "ok");
    EXPECT_EQ(line->sent, "");
}

TEST_F(LineInputTest, InactivityLimitCountsFromTheStartOfTheLine) {
    machine.letTimePass();
    startRemoteRun("999");
    int rounds = 0;
    // The caller keeps typing a character a minute but never ends the line.
    machine.onWait = [&](ScriptedMachine& m) {
        // The first four waits move the clock by 240 seconds in all and supply the four z's; later
        // waits add no input.
        if (++rounds < 5) {
            m.advanceSeconds(60);
            m.line->callerSends("z");
        }
    };
    line->sent.clear();
    EXPECT_EQ(readOne(), 0);
    EXPECT_EQ(line->sent, "zzzzNo input in 5 minutes!  Returning to BBS.");
    EXPECT_EQ(machine.row(1), "zzzzNo input in 5 minutes!  Returning to BBS.")
        << "the message follows the typed characters on the same line, without a line end";
    EXPECT_TRUE(line->isClosed);
}

TEST_F(LineInputTest, WaitingForInputBlocksInsteadOfSpinning) {
    machine.letTimePass();
    startLocalRun();
    int waitsBeforeKey = 0;
    machine.onWait = [&](ScriptedMachine& m) {
        // The key first exists in the third wait, so the read cannot finish earlier, and the count
        // shows that it does not wait again afterwards.
        if (++waitsBeforeKey == 3) m.typeNow("\r");
    };
    ASSERT_FALSE(readOne().has_value());
    EXPECT_EQ(waitsBeforeKey, 3);
}

TEST_F(LineInputTest, PressEnterPromptInTwoColours) {
    startRemoteRun();
    line->callerSends("anything\r");
    line->sent.clear();
    ASSERT_FALSE(run([] { pressEnterPrompt(); }).has_value());
    EXPECT_EQ(line->sent, colour(15) + "Press [" + colour(10) + "ENTER" + colour(15) + "] to continue...anything\r\n");
    // "Press [" takes seven columns, so column 8 holds the E of ENTER.
    EXPECT_EQ(machine.pcScreen.at(1, 8).fg, 10);
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 15);
}

}  // namespace
}  // namespace vantrell::testing
