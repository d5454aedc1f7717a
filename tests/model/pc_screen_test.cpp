/*
 * Checks a text screen of 25 rows by 80 columns: what written bytes draw, where the cursor goes,
 * which rows scroll or clear, and which arguments are refused. Longer behaviour is told as
 * scripts, lists of named steps that run in order on one screen, where a step either acts on it or
 * checks it. Single rules are tables of cases, each run on a fresh screen. Throughout, cursor
 * column 81 stands for a full row after which the cursor waits, so that the new line comes only
 * with the next character.
 */
#include "model/pc_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.hpp"
#include "support/error_number.hpp"

namespace vantrell::model {
namespace {

using Cell = PcScreen::Cell;

// Row r of a "marked" screen starts with the letter 'a' + r - 1, so a test can
// tell which rows moved and which stayed.
char markOf(int row) { return static_cast<char>('a' + row - 1); }

// Puts three letters at the start of each row, 'a' in row 1 to 'y' in row 25. The window is opened
// to 1-25 first because placeCursor refuses rows outside it other than 25. It stays that way, with
// the cursor at 25,4, so callers set their own window afterwards.
void markAllRows(PcScreen& screen) {
    screen.setWindow(1, 25);
    for (int row = 1; row <= 25; ++row) {
        screen.placeCursor(row, 1);
        screen.write(std::string(3, markOf(row)), false);
    }
}

using vantrell::testing::errorNumberOf;

TEST(PcScreenStart, BlankWindowOfRows1To24WithGreyOnBlackAndVisibleCursorHome) {
    PcScreen screen;
    EXPECT_EQ(screen.windowTop(), 1);
    EXPECT_EQ(screen.windowBottom(), 24);
    EXPECT_EQ(screen.foreground(), 7);
    EXPECT_EQ(screen.background(), 0);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 1);
    EXPECT_TRUE(screen.cursorVisible());
    // Row 25 lies outside the starting window and still has to be blank. ASSERT ends the test at
    // the first wrong cell instead of reporting up to 2000 of them.
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(screen.at(row, column), (Cell{' ', 7, 0})) << row << "," << column;
        }
    }
}

// ---------------------------------------------------------------------------
// Byte scripts: set the screen up, write bytes, and check the cells and the
// cursor after each step, in the order given.

struct Step {
    // Goes into the trace of a failing step, so it has to tell this step from its neighbours in
    // readable characters.
    std::string what;
    std::function<void(PcScreen&)> run;
};

// Makes bytes readable for step names: printable ASCII stays, other bytes become a hex escape, so
// 0x1D gives high digit 1 and low digit 13 and is spelled \x1D. The cut at 40 counts spelled
// characters, while the number added after it counts the original bytes: 80 x's become 40 x's and
// "... (80 bytes)".
std::string spelled(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xFF would be negative, and shifting it would index
        // kHex out of bounds.
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        }
    }
    return out.size() > 40 ? out.substr(0, 40) + "... (" + std::to_string(bytes.size()) + " bytes)" : out;
}

// The builders from here on capture by value. Their steps are kept in lists that outlive the
// arguments, so a captured reference would dangle by the time the step runs.
Step write(const std::string& bytes, bool lineEnd = false) {
    return {"write \"" + spelled(bytes) + "\"" + (lineEnd ? " with line end" : ""),
            [=](PcScreen& screen) { screen.write(bytes, lineEnd); }};
}
// One write() call a byte, as the line input echoes what is typed.
Step writeEach(const std::string& bytes) {
    // The split into calls matters: the rule that moves text too long for the rest of the row to a
    // new line looks at one call at a time, and a single byte fits at any column up to 80. It also
    // cuts an escape sequence after each of its bytes.
    return {"write each of \"" + spelled(bytes) + "\"", [=](PcScreen& screen) {
                for (const char c : bytes) screen.write(std::string(1, c), false);
            }};
}
Step place(int row, int column) {
    return {"place " + std::to_string(row) + "," + std::to_string(column),
            [=](PcScreen& screen) { screen.placeCursor(row, column); }};
}
Step colours(int fg, int bg) {
    return {"colours " + std::to_string(fg) + "," + std::to_string(bg),
            [=](PcScreen& screen) { screen.setColours(fg, bg); }};
}
Step window(int top, int bottom) {
    return {"window " + std::to_string(top) + "-" + std::to_string(bottom),
            [=](PcScreen& screen) { screen.setWindow(top, bottom); }};
}
Step markRows() {
    return {"mark all rows", [](PcScreen& screen) { markAllRows(screen); }};
}

// EXPECT rather than ASSERT lets the rest of the script go on after a mismatch, so one run shows
// how far the error spreads.
Step cursorAt(int row, int column) {
    return {"cursor at " + std::to_string(row) + "," + std::to_string(column), [=](PcScreen& screen) {
                EXPECT_EQ(screen.cursorRow(), row);
                EXPECT_EQ(screen.cursorColumn(), column);
            }};
}
Step cell(int row, int column, Cell expected) {
    return {"cell " + std::to_string(row) + "," + std::to_string(column),
            [=](PcScreen& screen) { EXPECT_EQ(screen.at(row, column), expected); }};
}
Step charAt(int row, int column, char expected) {
    return {"character at " + std::to_string(row) + "," + std::to_string(column),
            [=](PcScreen& screen) { EXPECT_EQ(screen.at(row, column).ch, static_cast<std::uint8_t>(expected)); }};
}
// The whole row: `text`, then blanks.
Step rowIs(int row, const std::string& text) {
    // Padding to the full width makes the comparison cover the row's end too, so an empty text
    // asks for a blank row. Only characters are compared; colours need a cell step.
    std::string expected = text;
    expected.resize(PcScreen::kColumns, ' ');
    return {"row " + std::to_string(row) + " is \"" + spelled(text) + "\"",
            [=](PcScreen& screen) { EXPECT_EQ(screen.rowText(row), expected); }};
}
// Only the start of the row.
Step rowStarts(int row, const std::string& text) {
    return {"row " + std::to_string(row) + " starts \"" + spelled(text) + "\"",
            [=](PcScreen& screen) { EXPECT_EQ(screen.rowText(row).substr(0, text.size()), text); }};
}
// Rows first..last of a marked screen start with the mark of the row
// `offset` below them: 0 for rows that stayed, 1 for rows scrolled up.
Step marks(int first, int last, int offset = 0) {
    // Looks at column 1 alone. marks(5, 8, 1) expects 'f' to 'i' in rows 5 to 8, the letters first
    // written in rows 6 to 9. A row plus its offset must stay within 1-25, as no row is marked
    // beyond 'y'.
    return {
        "marks of rows " + std::to_string(first) + "-" + std::to_string(last) + " moved by " + std::to_string(offset),
        [=](PcScreen& screen) {
            for (int row = first; row <= last; ++row) {
                EXPECT_EQ(screen.at(row, 1).ch, markOf(row + offset)) << "row " << row;
            }
        }};
}
// Taking the bells also resets the count, so a second bells step in the same script sees only
// those rung since the first.
Step bells(int count) {
    return {"bells " + std::to_string(count), [=](PcScreen& screen) { EXPECT_EQ(screen.takeBells(), count); }};
}

struct ScreenScript {
    // Doubles as the test's name, so it must be unique in its suite and made of letters, digits
    // and underscores, as GoogleTest requires.
    std::string name;
    std::vector<Step> steps;
};

// GoogleTest picks this up by argument-dependent lookup; without it a failure would show the
// struct as raw bytes.
void PrintTo(const ScreenScript& script, std::ostream* out) { *out << script.name; }

// Takes the first list by value and appends to that copy, so the caller's list stays as it was.
std::vector<Step> joined(std::vector<Step> first, const std::vector<Step>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A marked screen with a text window of rows 5-10 in green on red.
std::vector<Step> markedWindow(const std::vector<Step>& then) {
    // The order counts. Marking opens the window to 1-25 and draws in the colours then set, so it
    // comes before both other steps. Setting the window sends the cursor home, so the added steps
    // start at 5,1 with the marks still grey on black.
    return joined({markRows(), window(5, 10), colours(2, 4)}, then);
}

// The line input's erase after `typed` characters on the window's last row:
// the last one is blanked where it is, nothing scrolls, just as BS, blank,
// BS does on the caller's terminal.
ScreenScript eraseAtTheEndOfTheLastRow(int typed) {
    // Used with 78, 79 and 80 characters, which leave the cursor at 79, 80 and 81 and so at most
    // two columns free. The erase is three bytes long, yet must not be moved to a new line as
    // longer text would be. With 80 typed, the first left goes from 81 to 80, the blank fills 80
    // and makes the cursor wait again, and the second left ends at 80.
    std::string digits;
    for (int i = 0; i < typed; ++i) digits += static_cast<char>('0' + i % 10);
    std::string erased = digits;
    // Needs at least one typed character, since back() on an empty string is undefined.
    erased.back() = ' ';
    return {"EraseAfter" + std::to_string(typed) + "TypedErasesInPlaceWithoutScrolling",
            {place(23, 1), write("the row above"), place(24, 1), writeEach(digits), write("\x1d \x1d"),
             rowIs(24, erased), rowStarts(23, "the row above"), cursorAt(24, typed)}};
}

// A local static is built on the first call, so the list is ready when the suite is registered
// during static initialisation, whatever the order of other globals.
const std::vector<ScreenScript>& screenScripts() {
    const std::string x80(80, 'x');
    // A brace list keeps the zero byte, at which a string built from a plain literal would end.
    // The nine bytes take nine cells, which leaves the cursor at column 10: 0x08 is drawn here and
    // does not move back.
    const std::string codes{'\x08', ' ', '\x08', '\x00', '\x01', '\x1b', '\x7f', '\xc8', '\xff'};
    // Two traces help with the rest. 170 characters fill rows 1 and 2 and put 10 in row 3, so the
    // cursor ends at 3,11. In the marked window 5-10, an X with a line end at 10,1 overwrites the
    // first letter of that row's mark and scrolls rows 5-10 up by one: row 9 then reads X followed
    // by 'j', row 10 is blank in the current colours, and rows 1-4 and 11-25 keep their marks.
    static const std::vector<ScreenScript> scripts = {
        {"CharactersGoToTheCursorInTheCurrentColours",
         {colours(14, 1), place(3, 10), write("Hi"), cell(3, 10, {'H', 14, 1}), cell(3, 11, {'i', 14, 1}),
          cell(3, 12, {' ', 7, 0}), cursorAt(3, 12)}},
        {"LineEndMovesToColumnOneOfTheNextRow", {write("abc", true), cursorAt(2, 1)}},
        {"CursorWaitsBeyondColumn80UntilTheNextCharacter",
         {write(x80), cursorAt(1, 81), rowIs(2, ""), write("y"), charAt(2, 1, 'y'), cursorAt(2, 2)}},
        {"FullRowWithLineEndMakesOnlyOneNewLine", {write(x80, true), cursorAt(2, 1)}},
        {"LongTextWrapsRowAfterRow",
         {write(std::string(170, 'x')), rowIs(1, x80), rowIs(2, x80), rowIs(3, std::string(10, 'x')), cursorAt(3, 11)}},
        {"EmptyTextAtAWaitingCursorChangesNothing", {write(std::string(80, '-')), write(""), cursorAt(1, 81)}},

        {"NewLineOnTheWindowsLastRowScrollsOnlyTheWindow",
         markedWindow({place(10, 1), write("X", true), marks(5, 8, 1), charAt(9, 1, 'X'), charAt(9, 2, markOf(10)),
                       rowIs(10, ""), cell(10, 40, {' ', 2, 4}), marks(1, 4), marks(11, 25), cursorAt(10, 1)})},
        // No room left at 81: one new line, then Z.
        {"WrapOnTheLastRowScrollsToo",
         markedWindow({place(10, 80), write("Y"), write("Z"), charAt(9, 80, 'Y'), charAt(10, 1, 'Z'), marks(11, 25)})},
        {"NewLineOnRow25GoesToTheWindowsLastRowAndScrolls",
         markedWindow({place(25, 5), write("Q", true), charAt(25, 5, 'Q'), charAt(25, 1, markOf(25)),
                       charAt(9, 1, markOf(10)), rowIs(10, ""), marks(1, 4), marks(11, 24), cursorAt(10, 1)})},
        {"WindowReachingRow25ScrollsRow25WithIt",
         markedWindow(
             {window(20, 25), place(25, 1), write("", true), charAt(24, 1, markOf(25)), rowIs(25, ""), marks(1, 19)})},

        {"BellIsCountedNotShown", {write("a\a\ab"), rowStarts(1, "ab "), bells(2), bells(0)}},
        {"TabAtAWaitingCursorStaysWaiting", {write(x80 + "\t"), cursorAt(1, 81), rowIs(2, "")}},
        {"LeftBlankLeftErasesTheCharacterBeforeTheCursor",
         {write("abc"), write("\x1d \x1d"), rowStarts(1, "ab "), cursorAt(1, 3)}},
        {"LeftBlankLeftAtAWaitingCursorErasesColumn80",
         {write(x80 + "\x1d \x1d"), charAt(1, 80, ' '), cursorAt(1, 80)}},
        eraseAtTheEndOfTheLastRow(78),
        eraseAtTheEndOfTheLastRow(79),
        eraseAtTheEndOfTheLastRow(80),
        {"OtherCodesShowTheirSymbols", {write(codes), rowStarts(1, codes), cursorAt(1, 10)}},
    };
    return scripts;
}

class PcScreenScript : public ::testing::TestWithParam<ScreenScript> {};

TEST_P(PcScreenScript, ShowsWhatEachStepExpects) {
    PcScreen screen;
    int number = 0;
    for (const Step& step : GetParam().steps) {
        // The trace lasts for one pass of the loop. The checks sit in shared lambdas whose source
        // line is the same for many steps, so the number and name are what tell them apart.
        SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.what);
        step.run(screen);
    }
}

// The generator turns the script's name into the test's name; GoogleTest rejects duplicates within
// a suite.
INSTANTIATE_TEST_SUITE_P(Scripts, PcScreenScript, ::testing::ValuesIn(screenScripts()),
                         [](const auto& testCase) { return testCase.param.name; });

struct RoomCase {
    const char* name;
    int startColumn;  // 81: the cursor waits beyond row 1
    std::string text;
    int firstRow, firstColumn;  // where text[0] lands
    int endRow, endColumn;
};

class PcScreenRoomLeft : public ::testing::TestWithParam<RoomCase> {};

// Text with more drawn characters than columns left moves as a whole to the next row, unless it
// starts in column 1, where it wraps. From column 75 there are six columns, so "123456" stays and
// leaves the cursor at 81, while "1234567" starts at 2,1 and ends at 2,8. A hundred characters
// from column 1 fill the row and put 20 in the next, ending at 2,21.
TEST_P(PcScreenRoomLeft, TextLongerThanTheRoomLeftStartsOnANewLine) {
    const RoomCase& c = GetParam();
    PcScreen screen;
    // placeCursor refuses column 81, so the waiting position has to be reached by writing a full
    // row.
    if (c.startColumn == 81) {
        screen.write(std::string(80, '-'), false);
    } else {
        screen.placeCursor(1, c.startColumn);
    }
    screen.write(c.text, false);
    // Needs a text that is not empty and starts with a drawn character, as the case's first
    // position is where that character is looked for.
    EXPECT_EQ(screen.at(c.firstRow, c.firstColumn).ch, static_cast<std::uint8_t>(c.text[0]));
    EXPECT_EQ(screen.cursorRow(), c.endRow);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
}

// The length that counts is what would be drawn, plus control codes and a lone escape. At column
// 78 a letter and three rights count as four against three columns, so they start on row 2 and end
// at 2,5. Complete sequences count as nothing: "a" at column 80 fits, and the move of 5 after it
// counts from 80, not 81, and ends at 75.
INSTANTIATE_TEST_SUITE_P(Cases, PcScreenRoomLeft,
                         ::testing::Values(RoomCase{"FitsExactly", 75, "123456", 1, 75, 1, 81},
                                           RoomCase{"OneTooMany", 75, "1234567", 2, 1, 2, 8},
                                           RoomCase{"ColumnOneWrapsInstead", 1, std::string(100, 'w'), 1, 1, 2, 21},
                                           RoomCase{"WaitingCursorMakesOneNewLineOnly", 81, "ab", 2, 1, 2, 3},
                                           RoomCase{"ControlCodesCountAsLength", 78, "a\x1c\x1c\x1c", 2, 1, 2, 5},
                                           RoomCase{"SequencesTakeNoRoom", 75, "1\x1b[1;31m2345\x1b[0m6", 1, 75, 1, 81},
                                           RoomCase{"OnlyTheDrawnCount", 75, "1\x1b[31m234567", 2, 1, 2, 8},
                                           RoomCase{"AMoveCountsAsNothing", 80, "a\x1b[5D", 1, 80, 1, 75},
                                           RoomCase{"ALoneEscapeCounts", 79,
                                                    "a\x1b"
                                                    "b",
                                                    2, 1, 2, 4}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct MoveCase {
    const char* name;
    int top, bottom;
    int startRow, startColumn;  // column 81: the cursor waits beyond the row
    char code;
    int endRow, endColumn;
};

class PcScreenCursorCodes : public ::testing::TestWithParam<MoveCase> {};

// The marks make an unwanted write or scroll visible. They are drawn before the case's window is
// set, because markAllRows sets a window of its own.
TEST_P(PcScreenCursorCodes, MoveTheCursorWithoutWriting) {
    const MoveCase& c = GetParam();
    PcScreen screen;
    markAllRows(screen);
    screen.setWindow(c.top, c.bottom);
    // Reaching column 81 takes a full row written from column 1, in the same
    // call as the code, or the room rule would start a new line first.
    std::string text(1, c.code);
    if (c.startColumn == 81) {
        screen.placeCursor(c.startRow, 1);
        // Refills the row with its own letter. It now holds 80 of them instead of three, which is
        // why the comparison of rows below leaves this case out.
        text = std::string(80, markOf(c.startRow)) + text;
    } else {
        screen.placeCursor(c.startRow, c.startColumn);
    }
    // A copy taken after the set-up, so that the rows can be compared with what they held just
    // before the code was written.
    PcScreen before = screen;
    screen.write(text, false);
    EXPECT_EQ(screen.cursorRow(), c.endRow);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
    if (c.startColumn != 81) {
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen.rowText(row), before.rowText(row)) << "row " << row;
    }
}

// Line feed and carriage return act alike, both going to column 1 of the next row. Right stops at
// 80 when it comes from within the row but leaves a waiting cursor at 81. Up from row 25 skips the
// rows outside the window: with window 5-10 it lands on row 10, not 24.
INSTANTIATE_TEST_SUITE_P(Cases, PcScreenCursorCodes,
                         ::testing::Values(MoveCase{"LineFeed", 1, 24, 3, 5, '\n', 4, 1},
                                           MoveCase{"CarriageReturn", 1, 24, 3, 5, '\r', 4, 1},
                                           MoveCase{"HomeGoesToTheWindowTop", 5, 10, 8, 30, '\x0b', 5, 1},
                                           MoveCase{"Right", 1, 24, 3, 5, '\x1c', 3, 6},
                                           MoveCase{"RightStopsAt80", 1, 24, 3, 80, '\x1c', 3, 80},
                                           MoveCase{"RightFromWaitingStays", 1, 24, 3, 81, '\x1c', 3, 81},
                                           MoveCase{"Left", 1, 24, 3, 5, '\x1d', 3, 4},
                                           MoveCase{"LeftFromColumnOneGoesToRowAbove", 1, 24, 3, 1, '\x1d', 2, 80},
                                           MoveCase{"LeftStopsAtTheWindowTop", 5, 10, 5, 1, '\x1d', 5, 1},
                                           MoveCase{"LeftFromWaitingGoesTo80", 1, 24, 3, 81, '\x1d', 3, 80},
                                           MoveCase{"Up", 5, 10, 7, 9, '\x1e', 6, 9},
                                           MoveCase{"UpStopsAtTheWindowTop", 5, 10, 5, 9, '\x1e', 5, 9},
                                           MoveCase{"UpFromRow25GoesIntoTheWindow", 5, 10, 25, 9, '\x1e', 10, 9},
                                           MoveCase{"Down", 5, 10, 7, 9, '\x1f', 8, 9},
                                           MoveCase{"DownStopsAtTheWindowBottom", 5, 10, 10, 9, '\x1f', 10, 9}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Stops lie at 9, 17 and so on in steps of 8, up to 73, and then 81, the waiting position. The end
// is ((start - 1) / 8 + 1) * 8 + 1 in whole numbers: start 30 gives 29 / 8 = 3, then 4 * 8 + 1 =
// 33. A start on a stop goes on to the next one, as 9 to 17.
struct TabCase {
    int startColumn;
    int endColumn;
};

class PcScreenTab : public ::testing::TestWithParam<TabCase> {};

TEST_P(PcScreenTab, BlanksUpToTheNextStopInTheCurrentColours) {
    const TabCase& c = GetParam();
    PcScreen screen;
    // The row is filled before the colours change, so blanked cells differ from untouched ones in
    // both character and colours.
    screen.write(std::string(80, 'x'), false);
    screen.setColours(3, 5);
    screen.placeCursor(1, c.startColumn);
    screen.write("\t", false);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
    for (int column = 1; column <= 80; ++column) {
        // The end column itself is not blanked: from 30 to 33 the tab blanks 30, 31 and 32 and
        // leaves the cursor on 33.
        const bool blanked = column >= c.startColumn && column < c.endColumn;
        EXPECT_EQ(screen.at(1, column), blanked ? (Cell{' ', 3, 5}) : (Cell{'x', 7, 0})) << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, PcScreenTab,
                         ::testing::Values(TabCase{1, 9}, TabCase{8, 9}, TabCase{9, 17}, TabCase{30, 33},
                                           TabCase{72, 73}, TabCase{73, 81}, TabCase{80, 81}),
                         [](const auto& testCase) {
                             return "FromColumn" + std::to_string(testCase.param.startColumn);
                         });

TEST(PcScreenControl, FormFeedClearsLikeClear) {
    PcScreen viaCode;
    PcScreen viaCall;
    // Both screens get the same marks, window and colours, so a difference afterwards can only
    // come from clearing by code or by call.
    for (PcScreen* screen : {&viaCode, &viaCall}) {
        markAllRows(*screen);
        screen->setWindow(3, 6);
        screen->setColours(1, 2);
    }
    viaCode.write("\x0c", false);
    viaCall.clear();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(viaCode.rowText(row), viaCall.rowText(row)) << "row " << row;
    // Comparing row texts says nothing about colours, so one cell inside the window is checked for
    // the colours set before the clear.
    EXPECT_EQ(viaCode.at(4, 1), (Cell{' ', 1, 2}));
    EXPECT_EQ(viaCode.cursorRow(), 3);
    EXPECT_EQ(viaCode.cursorColumn(), 1);
}

TEST(PcScreenClear, BlanksOnlyTheWindowAndRow25) {
    PcScreen screen;
    markAllRows(screen);
    screen.setWindow(5, 10);
    screen.setColours(1, 3);
    // Starts away from the window's first cell, so that the move home to 5,1 shows.
    screen.placeCursor(8, 40);
    screen.clear();
    for (int row = 1; row <= 25; ++row) {
        const bool cleared = (row >= 5 && row <= 10) || row == 25;
        if (cleared) {
            EXPECT_EQ(screen.rowText(row), std::string(80, ' ')) << "row " << row;
            // Column 80 was blank before, so here the colours are what prove that the clear
            // reached the end of the row.
            EXPECT_EQ(screen.at(row, 80), (Cell{' ', 1, 3})) << "row " << row;
        } else {
            EXPECT_EQ(screen.at(row, 1).ch, markOf(row)) << "row " << row;
        }
    }
    EXPECT_EQ(screen.cursorRow(), 5);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

struct ColumnCase {
    const char* name;
    int startColumn;  // 81: the cursor waits beyond the row
    int n;
    int endRowOffset;
    int endColumn;
};

class PcScreenMoveToColumn : public ::testing::TestWithParam<ColumnCase> {};

// A target below 1 counts as 1, and one above 80 is taken modulo 80 with 0 counting as 1: 85
// becomes 5 and 160 becomes 1. A target left of the cursor is reached on the next row: from column
// 20 to 10, the cursor ends at 2,10 with columns 1-9 of row 2 blanked.
TEST_P(PcScreenMoveToColumn, BlanksUpToTheColumn) {
    const ColumnCase& c = GetParam();
    PcScreen screen;
    // Rows 1 and 2 hold different letters, so the check can tell which of them was blanked. The
    // text starts in column 1, so it wraps after 80 characters.
    screen.write(std::string(80, 'x') + std::string(80, 'y'), false);
    screen.setColours(6, 1);
    if (c.startColumn == 81) {
        // Writing one character at column 80 makes the cursor wait without redrawing the whole
        // row. That cell takes the new colours, but this case ends on row 2, so row 1 is not
        // compared.
        screen.placeCursor(1, 80);
        screen.write("x", false);
    } else {
        screen.placeCursor(1, c.startColumn);
    }
    screen.moveToColumn(c.n);

    EXPECT_EQ(screen.cursorRow(), 1 + c.endRowOffset);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
    // Only the row where the cursor ends is compared. After a new line the blanks start at column
    // 1 and the untouched rest is 'y'; otherwise they start at the old cursor column and the rest
    // is 'x'.
    const int row = screen.cursorRow();
    const int firstBlank = c.endRowOffset == 0 ? c.startColumn : 1;
    const char original = row == 1 ? 'x' : 'y';
    for (int column = 1; column <= 80; ++column) {
        const bool blanked = column >= firstBlank && column < c.endColumn;
        EXPECT_EQ(screen.at(row, column),
                  blanked ? (Cell{' ', 6, 1}) : (Cell{static_cast<std::uint8_t>(original), 7, 0}))
            << "column " << column;
    }
}

// From the waiting position even column 80 lies to the left, so the last case goes to the next row
// and blanks its first 79 columns.
INSTANTIATE_TEST_SUITE_P(Cases, PcScreenMoveToColumn,
                         ::testing::Values(ColumnCase{"RightOfCursor", 5, 10, 0, 10},
                                           ColumnCase{"AtCursorDoesNothing", 10, 10, 0, 10},
                                           ColumnCase{"LeftOfCursorStartsANewLine", 20, 10, 1, 10},
                                           ColumnCase{"ZeroCountsAsOne", 5, 0, 1, 1},
                                           ColumnCase{"NegativeCountsAsOne", 1, -3, 0, 1},
                                           ColumnCase{"Above80WrapsModulo80", 1, 85, 0, 5},
                                           ColumnCase{"MultipleOf80CountsAsOne", 1, 160, 0, 1},
                                           ColumnCase{"FromAWaitingCursor", 81, 80, 1, 80}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The row and column are kept when given as 0. Leaving out the third argument keeps the
// visibility: after the cursor is hidden by the first call, the second moves it and it stays
// hidden.
TEST(PcScreenPlaceCursor, ZeroOrMinusOneKeepsThatPart) {
    PcScreen screen;
    screen.placeCursor(4, 20, 0);
    screen.placeCursor(0, 33);
    EXPECT_EQ(screen.cursorRow(), 4);
    EXPECT_EQ(screen.cursorColumn(), 33);
    EXPECT_FALSE(screen.cursorVisible());
    screen.placeCursor(9, 0, 1);
    EXPECT_EQ(screen.cursorRow(), 9);
    EXPECT_EQ(screen.cursorColumn(), 33);
    EXPECT_TRUE(screen.cursorVisible());
    // Row 25 can be reached although the window ends at row 24.
    screen.placeCursor(25, 1);
    EXPECT_EQ(screen.cursorRow(), 25);
}

struct PlaceCase {
    const char* name;
    int row, column, visible;
};

class PcScreenPlaceCursorError : public ::testing::TestWithParam<PlaceCase> {};

// Arguments have to be checked before one of them is applied. The case with row 11, column 5 and
// visibility 0 has two good parts, and neither may take effect once the row is refused. Row 24 is
// legal on a fresh screen but not with window 5-10.
TEST_P(PcScreenPlaceCursorError, IsIllegalFunctionCallAndLeavesTheCursor) {
    const PlaceCase& c = GetParam();
    PcScreen screen;
    screen.setWindow(5, 10);
    // A known position and visibility, different from the arguments in the cases, so that a partly
    // applied call would show.
    screen.placeCursor(7, 7, 1);
    EXPECT_EQ(errorNumberOf([&] { screen.placeCursor(c.row, c.column, c.visible); }), 5);
    EXPECT_EQ(screen.cursorRow(), 7);
    EXPECT_EQ(screen.cursorColumn(), 7);
    EXPECT_TRUE(screen.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Cases, PcScreenPlaceCursorError,
                         ::testing::Values(PlaceCase{"RowAboveWindow", 4, 1, -1},
                                           PlaceCase{"RowBelowWindow", 11, 1, -1},
                                           PlaceCase{"Row24OutsideWindow", 24, 1, -1}, PlaceCase{"Row26", 26, 1, -1},
                                           PlaceCase{"NegativeRow", -1, 1, -1}, PlaceCase{"Column81", 6, 81, -1},
                                           PlaceCase{"NegativeColumn", 6, -1, -1},
                                           PlaceCase{"BadRowWithGoodRest", 11, 5, 0}, PlaceCase{"BadVisible", 6, 5, 2}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The top must be at least 1 and not below the bottom row, and the bottom at most 25. A refused
// call leaves the window at its starting 1-24.
TEST(PcScreenWindow, BadBoundsAreIllegalAndGoodOnesHomeTheCursor) {
    PcScreen screen;
    EXPECT_EQ(errorNumberOf([&] { screen.setWindow(0, 10); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setWindow(6, 5); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setWindow(1, 26); }), 5);
    EXPECT_EQ(screen.windowTop(), 1);
    EXPECT_EQ(screen.windowBottom(), 24);

    // Moves the cursor away first, so that its arrival at 3,1 shows the move home. A window of one
    // row, with top and bottom equal, is legal.
    screen.placeCursor(12, 12);
    screen.setWindow(3, 3);
    EXPECT_EQ(screen.windowTop(), 3);
    EXPECT_EQ(screen.windowBottom(), 3);
    EXPECT_EQ(screen.cursorRow(), 3);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

// Backgrounds 8-15 are accepted and stored less 8, so 15 becomes 7 and 9 becomes 1, while the
// foreground keeps its full range of 0-15. Cells take the reduced value.
TEST(PcScreenColours, BackgroundAbove7IsKeptLess8) {
    PcScreen screen;
    screen.setColours(15, 15);
    EXPECT_EQ(screen.foreground(), 15);
    EXPECT_EQ(screen.background(), 7);
    screen.write("a", false);
    EXPECT_EQ(screen.at(1, 1), (Cell{'a', 15, 7}));
    screen.setColours(0, 9);
    EXPECT_EQ(screen.background(), 1);
}

// Both numbers run from 0 to 15. A refusal leaves both colours alone, even where the other number
// was good.
TEST(PcScreenColours, OutOfRangeIsIllegal) {
    PcScreen screen;
    EXPECT_EQ(errorNumberOf([&] { screen.setColours(16, 0); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setColours(-1, 0); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setColours(7, 16); }), 5);
    EXPECT_EQ(screen.foreground(), 7);
    EXPECT_EQ(screen.background(), 0);
}

// Covers changes that draw nothing as well: moving the cursor, hiding it or setting the window
// also has to advance the counter, or code that compares generations to see whether to redraw
// would miss them.
TEST(PcScreenGeneration, EveryVisibleChangeAdvancesIt) {
    PcScreen screen;
    const std::function<void()> changes[] = {
        [&] { screen.write("a", false); },
        [&] { screen.write("\x1c", false); },
        [&] { screen.write("", true); },
        [&] { screen.placeCursor(0, 0, 0); },
        [&] { screen.moveToColumn(30); },
        [&] { screen.clear(); },
        [&] { screen.setWindow(2, 20); },
        [&] { screen.assignCells(std::string(2000, 'x'), std::string(2000, '\x07'), 1, 1, true); },
    };
    // The calls run in order on one screen, so each starts from what the one before left. The
    // counter is read again before each call, so one call cannot pass on another's advance.
    for (const auto& change : changes) {
        const auto before = screen.generation();
        change();
        EXPECT_GT(screen.generation(), before);
    }
}

// A scrolled screen keeps its rows out of order internally; the planes it
// gives and takes are always row 1 first.
TEST(PcScreenPlanes, ScrolledScreenGivesAndTakesRowsInScreenOrder) {
    // A line end on the last row of the full window moves everything up by one, so row 1 reads 'b'
    // and row 24 reads 'y'. Row 24 starts at offset 23 * 80 of the plane, which holds 80
    // characters a row from row 1 down.
    PcScreen scrolled;
    markAllRows(scrolled);
    scrolled.setWindow(1, 25);
    scrolled.placeCursor(25, 1);
    scrolled.write("", true);  // scrolls: row 1 now holds b
    const std::string chars = scrolled.charPlane();
    ASSERT_EQ(chars.size(), 2000u);
    EXPECT_EQ(chars.substr(0, 3), "bbb");
    EXPECT_EQ(chars.substr(23 * 80, 3), "yyy");

    // A second screen scrolled the same way but with a Z in other colours at 25,1. Assigning its
    // planes to the first tests that a screen already scrolled puts the incoming rows in their
    // right places.
    PcScreen copy;
    markAllRows(copy);
    copy.setWindow(1, 25);
    copy.placeCursor(25, 1);
    copy.write("", true);
    copy.setColours(14, 1);
    copy.write("Z", false);
    scrolled.assignCells(copy.charPlane(), copy.attributePlane(), copy.cursorRow(), copy.cursorColumn(), false);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) ASSERT_EQ(scrolled.at(row, column), copy.at(row, column));
    }
    EXPECT_EQ(scrolled.at(25, 1), (Cell{'Z', 14, 1}));
    EXPECT_EQ(scrolled.cursorRow(), 25);
    EXPECT_EQ(scrolled.cursorColumn(), 2);
    EXPECT_FALSE(scrolled.cursorVisible());
}

// An attribute byte holds the foreground in its low four bits and the background in the three
// above them; the top bit is dropped. So 0xFF gives 15 on 7. Column 81 is a valid cursor here,
// being the waiting position, while 82 is refused.
TEST(PcScreenPlanes, AssignDropsABlinkBitAndRefusesWrongSizesOrCursorsUntouched) {
    PcScreen screen;
    screen.assignCells(std::string(2000, 'q'), std::string(2000, '\xff'), 25, 81, true);
    EXPECT_EQ(screen.at(1, 1), (Cell{'q', 15, 7}));
    EXPECT_EQ(screen.cursorColumn(), 81);

    // Both planes have the right size and differ from what is on the screen, so each call below is
    // wrong in one argument only, and any cell it took over would show.
    const std::string chars(2000, 'n');
    const std::string attrs(2000, '\x1e');
    const std::function<void()> wrong[] = {
        [&] { screen.assignCells(chars.substr(1), attrs, 1, 1, true); },
        [&] { screen.assignCells(chars, attrs + "x", 1, 1, true); },
        [&] { screen.assignCells(chars, attrs, 0, 1, true); },
        [&] { screen.assignCells(chars, attrs, 26, 1, true); },
        [&] { screen.assignCells(chars, attrs, 1, 0, true); },
        [&] { screen.assignCells(chars, attrs, 1, 82, true); },
    };
    for (const auto& call : wrong) {
        // An unchanged generation shows that a refused call changed nothing, beyond the one cell
        // looked at below.
        const auto before = screen.generation();
        EXPECT_EQ(errorNumberOf(call), 5);
        EXPECT_EQ(screen.generation(), before);
        EXPECT_EQ(screen.at(1, 1), (Cell{'q', 15, 7}));
    }
}

}  // namespace
}  // namespace vantrell::model

namespace vantrell::model {
namespace {

// A run of lines written at once leaves the screen as writing them one by one
// does, whatever the window, where the cursor starts and what the lines hold:
// the short way only skips what would scroll out of the window.
struct LinesCase {
    const char* name;
    int top, bottom;  // the window
    int row, column;  // where the cursor starts (81: waiting beyond the row)
    std::vector<std::string> lines;
};

std::vector<std::string> numberedLines(int count, std::size_t length) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line = std::to_string(i) + ":";
        line.resize(length, static_cast<char>('A' + i % 26));
        lines.push_back(line);
    }
    return lines;
}

class PcScreenLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(PcScreenLines, WritingLinesAtOnceIsWritingThemOneByOne) {
    const LinesCase& c = GetParam();
    PcScreen atOnce;
    PcScreen oneByOne;
    // Both screens get the same start. The window comes after the marks, which set their own, and
    // new colours tell the lines from the marks.
    for (PcScreen* screen : {&atOnce, &oneByOne}) {
        markAllRows(*screen);
        screen->setWindow(c.top, c.bottom);
        screen->setColours(14, 1);
        if (c.column == 81) {
            screen->placeCursor(c.row, 1);
            screen->write(std::string(80, '='), false);
        } else {
            screen->placeCursor(c.row, c.column);
        }
    }
    std::vector<WholeLine> lines;
    for (const std::string& text : c.lines) {
        // The flag says that the text holds no byte below 32. The test for ch >= 0 matters where
        // char is signed: bytes from 0x80 up are negative there and would be taken for control
        // codes. The flag says nothing about length, so a line of 85 letters is flagged as well.
        lines.push_back({text, std::none_of(text.begin(), text.end(), [](char ch) { return ch >= 0 && ch < 32; })});
    }
    atOnce.writeLines(lines);
    for (const std::string& text : c.lines) oneByOne.write(text, true);
    EXPECT_EQ(atOnce.charPlane(), oneByOne.charPlane());
    EXPECT_EQ(atOnce.attributePlane(), oneByOne.attributePlane());
    EXPECT_EQ(atOnce.cursorRow(), oneByOne.cursorRow());
    EXPECT_EQ(atOnce.cursorColumn(), oneByOne.cursorColumn());
    // Characters and colours could match although a bell was skipped or counted twice, so the
    // counts are compared too.
    EXPECT_EQ(atOnce.takeBells(), oneByOne.takeBells());
}

std::vector<LinesCase> linesCases() {
    // From the top of window 1-23, the last 22 rows of output stay visible above the cursor's
    // blank row. The unusual lines are put near the end of their lists, where they are still seen
    // or change what is seen.
    std::vector<std::string> mixed = numberedLines(40, 70);
    mixed[37] = "tab\there and a bell\a";
    std::vector<std::string> withLong = numberedLines(30, 60);
    // 85 letters take two rows, so a count of lines is not a count of rows: the 22 rows left in
    // view come from the last 21 lines.
    withLong[28] = std::string(85, 'L');
    std::vector<std::string> withAnsi = numberedLines(30, 60);
    // Ends with a reset, so the lines after it are grey on black and no longer in the colours set
    // before the run.
    withAnsi[25] = "\x1b[1;31mred \x1b[44mon blue\x1b[0m grey";
    // Jumps back to row 5, so the two lines after it land on rows 6 and 7 and do not scroll. Which
    // rows remain cannot be told from the number of lines here.
    withAnsi[27] = "\x1b[5;20Hplaced";
    return {
        {"FewLinesFromTheTop", 1, 23, 1, 1, numberedLines(5, 68)},
        {"ExactlyTheWindowFromTheTop", 1, 23, 1, 1, numberedLines(23, 80)},
        {"ManyMoreThanTheWindowFromTheTop", 1, 23, 1, 1, numberedLines(300, 68)},
        {"ManyFromTheFoot", 1, 23, 23, 1, numberedLines(100, 68)},
        {"OneMoreThanTheWindowFromTheMiddle", 1, 23, 12, 1, numberedLines(24, 10)},
        {"EmptyLines", 1, 23, 20, 1, std::vector<std::string>(50, "")},
        {"ANarrowWindow", 5, 7, 6, 1, numberedLines(9, 40)},
        {"AOneRowWindow", 10, 10, 10, 1, numberedLines(4, 20)},
        {"FromRow25BelowTheWindow", 1, 24, 25, 1, numberedLines(30, 30)},
        {"FromMidRow", 1, 23, 4, 30, numberedLines(40, 60)},
        {"FromAWaitingCursor", 1, 23, 23, 81, numberedLines(40, 60)},
        {"AControlByteAmongThem", 1, 23, 1, 1, mixed},
        {"ALineLongerThanARow", 1, 23, 1, 1, withLong},
        {"AnsiLinesAmongThem", 1, 23, 1, 1, withAnsi},
    };
}

INSTANTIATE_TEST_SUITE_P(Runs, PcScreenLines, ::testing::ValuesIn(linesCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A sequence left open by one write takes the start of the plain lines that
// follow, at once as one by one.
TEST(PcScreenLinesAfterAnOpenSequence, GoOnWithTheSequence) {
    PcScreen atOnce;
    PcScreen oneByOne;
    // Joined to the open "ESC [ 1", the first text completes a colour sequence and draws only
    // "red".
    const std::vector<std::string> texts = {";31mred", "grey?"};
    // Both flags are true, as neither text holds a control byte. A line flagged so may still not
    // be drawn as it stands while a sequence is open.
    const std::vector<WholeLine> lines = {{texts[0], true}, {texts[1], true}};
    atOnce.write("\x1b[1", false);
    atOnce.writeLines(lines);
    oneByOne.write("\x1b[1", false);
    for (const std::string& text : texts) oneByOne.write(text, true);
    EXPECT_EQ(atOnce.charPlane(), oneByOne.charPlane());
    EXPECT_EQ(atOnce.attributePlane(), oneByOne.attributePlane());
    EXPECT_EQ(atOnce.rowText(1).substr(0, 4), "red ");
    // Red is PC colour 4, and the 1 from the earlier write adds 8 for bright.
    EXPECT_EQ(atOnce.at(1, 1), (Cell{'r', 12, 0}));
}

// ESC [ sequences as the PC's ANSI driver acted on them, in the door's
// window of rows 1-23 unless a case sets another.
const std::vector<ScreenScript>& ansiScripts() {
    // ANSI numbers red 1 and blue 4 where the PC has them the other way round, so 31 gives 4, 34
    // gives 1, 33 gives 6 and 36 gives 3. Bright adds 8 to the foreground shown. Under reverse, 14
    // on 1 shows as 9 on 6: the colours without the bright part change places, then 8 is added.
    // Colour 31 set under reverse shows as 9 on 4, and after 27 as 12 on 1; a second 7 does not
    // swap back.
    static const std::vector<ScreenScript> scripts = {
        {"ColoursBrightAndReset",
         {window(1, 23), write("\x1b[31mR\x1b[1mB\x1b[0mN\x1b[44;33mY"), cell(1, 1, {'R', 4, 0}),
          cell(1, 2, {'B', 12, 0}), cell(1, 3, {'N', 7, 0}), cell(1, 4, {'Y', 6, 1}), cursorAt(1, 5)}},
        {"EveryAnsiColourIsItsPcColour",
         {write("\x1b[30;47m0\x1b[31;46m1\x1b[32;45m2\x1b[33;44m3\x1b[34;43m4\x1b[35;42m5\x1b[36;41m6\x1b[37;40m7"),
          cell(1, 1, {'0', 0, 7}), cell(1, 2, {'1', 4, 3}), cell(1, 3, {'2', 2, 5}), cell(1, 4, {'3', 6, 1}),
          cell(1, 5, {'4', 1, 6}), cell(1, 6, {'5', 5, 2}), cell(1, 7, {'6', 3, 4}), cell(1, 8, {'7', 7, 0})}},
        {"EmptyParametersAreZero",
         {colours(14, 1), write("\x1b[mA\x1b[;1mB"), cell(1, 1, {'A', 7, 0}), cell(1, 2, {'B', 15, 0})}},
        {"BrightOutlivesAColourChangeUntil22",
         {write("\x1b[1;32mG\x1b[34mB\x1b[22mD"), cell(1, 1, {'G', 10, 0}), cell(1, 2, {'B', 9, 0}),
          cell(1, 3, {'D', 1, 0})}},
        {"ReverseSwapsTheColoursAndColoursSetUnderItStaySwapped",
         {colours(14, 1), write("\x1b[7mR\x1b[31mS\x1b[7m\x1b[27mT\x1b[27mU"), cell(1, 1, {'R', 9, 6}),
          cell(1, 2, {'S', 9, 4}), cell(1, 3, {'T', 12, 1}), cell(1, 4, {'U', 12, 1})}},
        {"SetColoursEndsAReverse", {write("\x1b[7m"), colours(2, 0), write("\x1b[31mX"), cell(1, 1, {'X', 4, 0})}},
        {"BlinkShowsNothingDefaultColoursAreGreyOnBlack",
         {colours(14, 1), write("\x1b[5;31mX\x1b[25;39;49mY"), cell(1, 1, {'X', 12, 1}), cell(1, 2, {'Y', 15, 0})}},

        {"CursorMovesByTheirCountsOrOne",
         {place(10, 10), write("\x1b[2AU\x1b[3BD\x1b[5CF\x1b[4DB\x1b[A\x1b[0Cu"), charAt(8, 10, 'U'),
          charAt(11, 11, 'D'), charAt(11, 17, 'F'), charAt(11, 14, 'B'), charAt(10, 16, 'u'), cursorAt(10, 17)}},
        {"CursorMovesStopAtTheWindowsEdges",
         {window(5, 10), place(6, 5), write("\x1b[9AU\x1b[99BD\x1b[99CR\x1b[99DL"), charAt(5, 5, 'U'),
          charAt(10, 6, 'D'), charAt(10, 80, 'R'), charAt(10, 1, 'L'), rowIs(11, ""), cursorAt(10, 2)}},
        {"BackFromAWaitingCursorCountsFromColumn80",
         {write(std::string(80, '-') + "\x1b[DX"), charAt(1, 79, 'X'), rowIs(2, "")}},
        {"PlacesCountFromTheWindowsTopAndClipToIt",
         {window(5, 10), write("\x1b[2;3HW\x1b[HH\x1b[3fF\x1b[99;99HZ"), charAt(6, 3, 'W'), charAt(5, 1, 'H'),
          charAt(7, 1, 'F'), charAt(10, 80, 'Z'), rowIs(11, ""), cursorAt(10, 81)}},
        {"PlaceInTheDoorsWindow",
         {window(1, 23), write("\x1b[5;10HX\x1b[24;1HY"), charAt(5, 10, 'X'), charAt(23, 1, 'Y'), rowIs(24, "")}},
        {"RestoreGoesBackToTheSavedPlace",
         {place(4, 7), write("\x1b[s"), place(9, 1), write("abc\x1b[uX"), charAt(4, 7, 'X'), rowStarts(9, "abc"),
          cursorAt(4, 8)}},
        {"EraseLineFromTheCursorInTheCurrentColours",
         {write("abcdef"), place(1, 3), colours(2, 4), write("\x1b[K"), rowIs(1, "ab"), cell(1, 2, {'b', 7, 0}),
          cell(1, 3, {' ', 2, 4}), cell(1, 80, {' ', 2, 4}), cursorAt(1, 3)}},
        {"EraseLineToTheCursorTakesItsCellAndWholeLine",
         {write("abcdef\x1b[3D\x1b[1K"), rowIs(1, "    ef"), write("\x1b[2K"), rowIs(1, ""), cursorAt(1, 4)}},
        {"EraseDisplayClearsOnlyTheWindowAndGoesHome",
         markedWindow({place(7, 3), write("\x1b[2J"), rowIs(5, ""), rowIs(10, ""), cell(7, 40, {' ', 2, 4}),
                       marks(1, 4), marks(11, 25), cursorAt(5, 1)})},
        {"EraseDisplayFromAndToTheCursor",
         markedWindow({place(7, 2), write("\x1b[J"), rowStarts(7, std::string(1, markOf(7))), rowIs(8, ""),
                       rowIs(10, ""), marks(5, 6), marks(11, 25), write("\x1b[1J"), rowIs(5, ""), rowIs(7, ""),
                       marks(11, 25), cursorAt(7, 2)})},

        {"OtherSequencesAreConsumedWithoutDrawing",
         {write("a\x1b[?25lb\x1b[2 qc\x1b[12;5Zd\x1b[=3he\x1b[6n"), rowIs(1, "abcde"), cursorAt(1, 6)}},
        {"ALoneEscapeShowsItsSymbol",
         {write("\x1bxA\x1b\x1b[31mB"), rowStarts(1, "\x1bxA\x1b"), cell(1, 5, {'B', 4, 0})}},
        {"AnEscapeBeforeALineEndShowsItsSymbol", {write("ab\x1b", true), rowIs(1, "ab\x1b"), cursorAt(2, 1)}},
        {"ASequenceCutAcrossWritesActs",
         {writeEach("\x1b[1;31mR"), write("\x1b"), write("[32mG\x1b["), write("2"), write("CX"),
          cell(1, 1, {'R', 12, 0}), cell(1, 2, {'G', 10, 0}), cell(1, 5, {'X', 10, 0})}},
        {"AControlCodeEndsAnUnfinishedSequenceAndActs",
         {write("\x1b[3\rX"), charAt(2, 1, 'X'), cell(2, 1, {'X', 7, 0}), rowIs(1, "")}},
        {"ALineEndDropsAnUnfinishedSequence",
         {write("\x1b[31", true), write("5X"), cell(2, 1, {'5', 7, 0}), cursorAt(2, 3)}},
    };
    return scripts;
}

class PcScreenAnsi : public ::testing::TestWithParam<ScreenScript> {};

TEST_P(PcScreenAnsi, ActsAsThePcDriverDid) {
    // A new screen for each script, so that no colour, saved place or open sequence is left from
    // another one.
    PcScreen screen;
    int number = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.what);
        // The steps share the screen, so a sequence left open by one goes on in the next. After G
        // in column 2, the pieces "ESC [", "2" and "C" join into a move of two columns from 3 to
        // 5, where X is drawn.
        step.run(screen);
    }
}

// Places count from the window's top: with window 5-10, row 2 is screen row 5 + 2 - 1 = 6, and
// 99;99 is clipped to 10,80. Drawing there leaves the cursor waiting at 10,81 without a scroll.
INSTANTIATE_TEST_SUITE_P(Scripts, PcScreenAnsi, ::testing::ValuesIn(ansiScripts()),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace vantrell::model
