/*
 * Drives KeyboardLineReader against a scripted machine and checks both the text it returns and the
 * rows it leaves on the screen. Each test first queues its keys, signals or script lines on the
 * machine, then calls readLine or askQuestion, because the read does not come back to the test
 * until a line ends or the program stops. ScriptedMachine::forUtility() gives a machine that is
 * typed at, forUtility(false) one that is answered from script lines. Stops are caught through
 * exitStatusOf, which yields the exit status for comparison.
 */
#include "runtime/keyboard_line_input.hpp"

#include <gtest/gtest.h>

#include "support/pc_keys.hpp"
#include "support/scripted_machine.hpp"
#include "support/utility_run.hpp"

namespace vantrell::runtime {

using model::PcKey;
namespace scan = model::scan;
namespace {

using testing::exitStatusOf;
using testing::ScriptedMachine;

// One line, or one answer, from a reader of its own.
std::string keyboardLineInput(Machine& m, std::string_view prompt) {
    // The reader is a temporary, so keys it took beyond Enter are gone after the call. Tests that
    // read several lines out of one batch of keys keep a reader of their own.
    return KeyboardLineReader(m, "vantrell").readLine(prompt);
}
std::string keyboardQuestion(Machine& m, std::string_view prompt) {
    return KeyboardLineReader(m, "vantrell").askQuestion(prompt);
}

// --- Typed lines -----------------------------------------------------------

TEST(KeyboardLineInputTest, EchoesAfterThePromptAndEndsTheLineAtEnter) {
    auto machine = ScriptedMachine::forUtility();
    machine.type("Hello, \"world\"");
    machine.type("");  // a pause: nothing typed for a while
    machine.typeLine("  !");

    EXPECT_EQ(keyboardLineInput(machine, "Say:"), "Hello, \"world\"  !");
    EXPECT_EQ(machine.row(1), "Say:Hello, \"world\"  !");
    // Rows and columns count from 1: Enter has moved the cursor from the end of row 1 to the start
    // of row 2.
    EXPECT_EQ(machine.screen().cursorRow(), 2);
    EXPECT_EQ(machine.screen().cursorColumn(), 1);
}

struct EditCase {
    std::string name;
    std::vector<PcKey> keys;  // ENTER is added
    std::string line;
    std::string row;
};

// Makes one key per byte, so "\b" or "\x1b" inside the text becomes a key press of its own. The
// text must hold no NUL, since a key whose text begins with NUL is sent as an extended key below.
std::vector<PcKey> keysOf(std::string_view text) {
    std::vector<PcKey> keys;
    for (char c : text) keys.push_back(PcKey{std::string(1, c)});
    return keys;
}

class KeyboardLineEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(KeyboardLineEditTest, EditsTheLineAndTheScreenAlike) {
    auto machine = ScriptedMachine::forUtility();
    // Extended keys go one batch each; the rest as typed.
    for (const PcKey& key : GetParam().keys) {
        // The empty check comes first because text[0] of an empty std::string is also NUL, and
        // such a key would pass for an extended one.
        if (!key.text.empty() && key.text[0] == '\0') {
            machine.pressExtended(key.scan);
        } else {
            machine.type(key.text);
        }
    }
    machine.typeLine("");

    EXPECT_EQ(keyboardLineInput(machine, ">"), GetParam().line);
    EXPECT_EQ(machine.row(1), GetParam().row);
}

// Each case gives the keys, the line returned and the row shown. "abc\b\bXY" goes from abc to a
// and then to aXY, on the screen as in the line. Ctrl-Z is written in octal as \032 because a hex
// escape would swallow the b after it and make a different character.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardLineEditTest,
    ::testing::Values(EditCase{"BackspaceErasesTheLastCharacter", keysOf("abc\b"), "ab", ">ab"},
                      EditCase{"BackspaceThenRetype", keysOf("abc\b\bXY"), "aXY", ">aXY"},
                      EditCase{"BackspaceOnAnEmptyLineDoesNothing", keysOf("\b\bok"), "ok", ">ok"},
                      EditCase{"EscapeClearsTheWholeLine", keysOf("abc def\x1b"), "", ">"},
                      EditCase{"EscapeThenNewText", keysOf("wrong\x1bright"), "right", ">right"},
                      EditCase{"OtherControlCharactersAreIgnored", keysOf("a\x01\t\n\032b"), "ab", ">ab"},
                      EditCase{"HighCodePageBytesAreKept", keysOf("\x80\xe9\xff"), "\x80\xe9\xff", ">\x80\xe9\xff"},
                      EditCase{"ExtendedKeysAreIgnored",
                               {PcKey{"a"}, vantrell::testing::extendedKey(scan::kLeft),
                                vantrell::testing::functionKey(1), PcKey{"b"}},
                               "ab",
                               ">ab"}),
    [](const auto& testCase) { return testCase.param.name; });

// 260 keys arrive for 255 places, so 250 a's and five b's are kept and five b's are dropped. The
// backspace erases the fifth b, leaving 254, and c fills the place again. Had the dropped keys
// been echoed or counted, the backspace would have removed one of those instead.
TEST(KeyboardLineInputTest, KeepsAtMost255CharactersAndEchoesOnlyThose) {
    auto machine = ScriptedMachine::forUtility();
    machine.type(std::string(250, 'a') + std::string(10, 'b'));
    machine.type("\b");
    machine.typeLine("c");

    // 255 kept; the ignored keys leave room for nothing until one is erased.
    EXPECT_EQ(keyboardLineInput(machine, ""), std::string(250, 'a') + "bbbbc");
    // 255 characters fill rows 1..3 and 15 columns of row 4.
    EXPECT_EQ(machine.row(4), std::string(10, 'a') + "bbbbc");
    EXPECT_EQ(machine.row(5), "");
}

TEST(KeyboardLineInputTest, KeysTypedAheadOfEnterGoToTheNextLine) {
    auto machine = ScriptedMachine::forUtility();
    // The reader has to keep what follows each Enter: the first call leaves "second\rthi" for
    // later, and the third joins "thi" from this batch to "rd" from the next.
    machine.type("first\rsecond\rthi");
    machine.typeLine("rd");
    KeyboardLineReader reader(machine, "TEST");

    EXPECT_EQ(reader.readLine("1:"), "first");
    EXPECT_EQ(reader.readLine("2:"), "second");
    EXPECT_EQ(reader.readLine("3:"), "third");
    EXPECT_EQ(machine.rows(1, 3), (std::vector<std::string>{"1:first", "2:second", "3:third"}));
}

// --- Breaks and signals ----------------------------------------------------

struct StopCase {
    std::string name;
    std::string prompt;
    std::string typed;  // typed before the stop
    bool ctrlC;         // stop by Ctrl-C, else by `signal`
    int signal;
    int status;
    std::vector<std::string> rows;  // rows 1..3 afterwards
};

class KeyboardLineStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(KeyboardLineStopTest, EndsTheProgram) {
    const StopCase& c = GetParam();
    auto machine = ScriptedMachine::forUtility();
    machine.type(c.typed);
    if (c.ctrlC) {
        machine.type("\x03");
    } else {
        machine.raise(c.signal);
    }
    // A reader that missed the stop would echo this line and return at its Enter, so both the
    // status and the rows would give it away.
    machine.typeLine("never read");

    EXPECT_EQ(exitStatusOf([&] { keyboardLineInput(machine, c.prompt); }), c.status);
    EXPECT_EQ(machine.rows(1, 3), c.rows);
}

// Signal 2 ends like Ctrl-C, with *Break* and status 1. Signals 1 and 15 print nothing more and
// end with 128 plus their number, 129 and 143. *Break* starts a new row only if the cursor is past
// column 1, so with no prompt and no keys it stands on row 1.
INSTANTIATE_TEST_SUITE_P(
    Stops, KeyboardLineStopTest,
    ::testing::Values(StopCase{"CtrlCMidLine", "Name? ", "Jo", true, 0, 1, {"Name? Jo", "*Break*", ""}},
                      StopCase{"BreakAtColumnOne", "", "", true, 0, 1, {"*Break*", "", ""}},
                      StopCase{"Sigint", "Name? ", "Jo", false, 2, 1, {"Name? Jo", "*Break*", ""}},
                      StopCase{"Sighup", "Name? ", "Jo", false, 1, 129, {"Name? Jo", "", ""}},
                      StopCase{"Sigterm", "Name? ", "Jo", false, 15, 143, {"Name? Jo", "", ""}}),
    [](const auto& testCase) { return testCase.param.name; });

// --- Scripted answers ------------------------------------------------------

TEST(KeyboardLineInputTest, ScriptedLineIsEchoedAndCutTo255) {
    auto machine = ScriptedMachine::forUtility(false);
    machine.scriptLine("  as typed, \"quoted\"  ");
    machine.scriptLine(std::string(300, 'x'));

    EXPECT_EQ(keyboardLineInput(machine, "A:"), "  as typed, \"quoted\"  ");
    EXPECT_EQ(keyboardLineInput(machine, ""), std::string(255, 'x'));
    // The line came back with its trailing blanks, but row() gives the screen text without them.
    EXPECT_EQ(machine.row(1), "A:  as typed, \"quoted\"");
    // The second answer starts on row 2 with no prompt. Its 255 characters fill rows 2 to 4, 80
    // each, and put the last 15 on row 5, so Enter leaves the cursor on row 6.
    EXPECT_EQ(machine.row(5), std::string(15, 'x'));
    EXPECT_EQ(machine.screen().cursorRow(), 6);
}

TEST(KeyboardLineInputTest, ScriptThatEndsEarlyIsReportedWithTheUtilityName) {
    auto machine = ScriptedMachine::forUtility(false);
    KeyboardLineReader reader(machine, "SETUP");

    // No script line was queued, so the first read already finds the script at its end. The name
    // given to the reader must turn up in the one error reported.
    EXPECT_EQ(exitStatusOf([&] { reader.readLine("Q:"); }), 2);
    ASSERT_EQ(machine.errors.size(), 1u);
    EXPECT_NE(machine.errors[0].find("SETUP"), std::string::npos) << machine.errors[0];
    EXPECT_NE(machine.errors[0].find("nothing was written"), std::string::npos) << machine.errors[0];
}

TEST(KeyboardLineInputTest, SigintBeforeAScriptedLineBreaks) {
    auto machine = ScriptedMachine::forUtility(false);
    // The signal is pending before the read, so it wins over the answer that is waiting: the
    // prompt is shown, the answer is neither echoed nor returned.
    machine.raise(2);
    machine.scriptLine("answer");

    EXPECT_EQ(exitStatusOf([&] { keyboardLineInput(machine, "Q:"); }), 1);
    EXPECT_EQ(machine.rows(1, 2), (std::vector<std::string>{"Q:", "*Break*"}));
}

// --- Questions -------------------------------------------------------------

TEST(KeyboardQuestionTest, RejectedAnswerIsMetWithRedoFromStartAndAskedAgain) {
    // A comma outside quotes makes two values, which is refused. Inside quotes it belongs to the
    // text, and the blanks around the quotes and the quotes themselves are dropped from the
    // result. The question adds "? " to the prompt itself.
    auto machine = ScriptedMachine::forUtility();
    machine.typeLine("Smith, John");
    machine.typeLine("  \"Smith, John\"  ");

    EXPECT_EQ(keyboardQuestion(machine, "Name"), "Smith, John");
    EXPECT_EQ(machine.rows(1, 5),
              (std::vector<std::string>{"Name? Smith, John", "", "Redo from start", "Name?   \"Smith, John\"", ""}));
}

TEST(KeyboardQuestionTest, ScriptedAnswersFollowTheSameRules) {
    auto machine = ScriptedMachine::forUtility(false);
    machine.scriptLine("a,b");
    // Text after the closing quote is refused just as a bare comma is. The third answer is
    // accepted and loses its outer blanks, though the echo keeps the leading ones.
    machine.scriptLine("\"a,b\" c");
    machine.scriptLine("   plain  ");
    KeyboardLineReader reader(machine, "TEST");

    EXPECT_EQ(reader.askQuestion("Q:"), "plain");
    EXPECT_EQ(machine.rows(1, 7), (std::vector<std::string>{"Q:? a,b", "", "Redo from start", "Q:? \"a,b\" c", "",
                                                            "Redo from start", "Q:?    plain"}));
}

}  // namespace
}  // namespace vantrell::runtime
