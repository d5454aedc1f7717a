#include "model/pc_screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/errors.hpp"
#include "support/error_number.hpp"

namespace vantrell::model {
namespace {

using Cell = PcScreen::Cell;

// Row r of a "marked" screen starts with the letter 'a' + r - 1, so a test can
// tell which rows moved and which stayed.
char markOf(int row) { return static_cast<char>('a' + row - 1); }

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
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(screen.at(row, column), (Cell{' ', 7, 0})) << row << "," << column;
        }
    }
}

TEST(PcScreenWrite, CharactersGoToTheCursorInTheCurrentColours) {
    PcScreen screen;
    screen.setColours(14, 1);
    screen.placeCursor(3, 10);
    screen.write("Hi", false);
    EXPECT_EQ(screen.at(3, 10), (Cell{'H', 14, 1}));
    EXPECT_EQ(screen.at(3, 11), (Cell{'i', 14, 1}));
    EXPECT_EQ(screen.at(3, 12), (Cell{' ', 7, 0}));
    EXPECT_EQ(screen.cursorRow(), 3);
    EXPECT_EQ(screen.cursorColumn(), 12);
}

TEST(PcScreenWrite, LineEndMovesToColumnOneOfTheNextRow) {
    PcScreen screen;
    screen.write("abc", true);
    EXPECT_EQ(screen.cursorRow(), 2);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(PcScreenWrite, CursorWaitsBeyondColumn80UntilTheNextCharacter) {
    PcScreen screen;
    screen.write(std::string(80, 'x'), false);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 81);
    EXPECT_EQ(screen.rowText(2), std::string(80, ' '));

    screen.write("y", false);
    EXPECT_EQ(screen.at(2, 1).ch, 'y');
    EXPECT_EQ(screen.cursorRow(), 2);
    EXPECT_EQ(screen.cursorColumn(), 2);
}

TEST(PcScreenWrite, FullRowWithLineEndMakesOnlyOneNewLine) {
    PcScreen screen;
    screen.write(std::string(80, 'x'), true);
    EXPECT_EQ(screen.cursorRow(), 2);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(PcScreenWrite, LongTextWrapsRowAfterRow) {
    PcScreen screen;
    screen.write(std::string(170, 'x'), false);
    EXPECT_EQ(screen.rowText(1), std::string(80, 'x'));
    EXPECT_EQ(screen.rowText(2), std::string(80, 'x'));
    EXPECT_EQ(screen.rowText(3), std::string(10, 'x') + std::string(70, ' '));
    EXPECT_EQ(screen.cursorRow(), 3);
    EXPECT_EQ(screen.cursorColumn(), 11);
}

class PcScreenScroll : public ::testing::Test {
protected:
    void SetUp() override {
        markAllRows(screen);
        screen.setWindow(5, 10);
        screen.setColours(2, 4);
    }

    void expectRowsUntouched(int first, int last) {
        for (int row = first; row <= last; ++row) EXPECT_EQ(screen.at(row, 1).ch, markOf(row)) << "row " << row;
    }

    PcScreen screen;
};

TEST_F(PcScreenScroll, NewLineOnTheWindowsLastRowScrollsOnlyTheWindow) {
    screen.placeCursor(10, 1);
    screen.write("X", true);

    for (int row = 5; row <= 8; ++row) EXPECT_EQ(screen.at(row, 1).ch, markOf(row + 1)) << "row " << row;
    EXPECT_EQ(screen.at(9, 1).ch, 'X');
    EXPECT_EQ(screen.at(9, 2).ch, markOf(10));
    EXPECT_EQ(screen.rowText(10), std::string(80, ' '));
    EXPECT_EQ(screen.at(10, 40), (Cell{' ', 2, 4}));
    expectRowsUntouched(1, 4);
    expectRowsUntouched(11, 25);
    EXPECT_EQ(screen.cursorRow(), 10);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(PcScreenScroll, WrapOnTheLastRowScrollsToo) {
    screen.placeCursor(10, 80);
    screen.write("Y", false);
    screen.write("Z", false);  // no room left at 81: one new line, then Z
    EXPECT_EQ(screen.at(9, 80).ch, 'Y');
    EXPECT_EQ(screen.at(10, 1).ch, 'Z');
    expectRowsUntouched(11, 25);
}

TEST_F(PcScreenScroll, NewLineOnRow25GoesToTheWindowsLastRowAndScrolls) {
    screen.placeCursor(25, 5);
    screen.write("Q", true);

    EXPECT_EQ(screen.at(25, 5).ch, 'Q');
    EXPECT_EQ(screen.at(25, 1).ch, markOf(25));
    EXPECT_EQ(screen.at(9, 1).ch, markOf(10));
    EXPECT_EQ(screen.rowText(10), std::string(80, ' '));
    expectRowsUntouched(1, 4);
    expectRowsUntouched(11, 24);
    EXPECT_EQ(screen.cursorRow(), 10);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(PcScreenScroll, WindowReachingRow25ScrollsRow25WithIt) {
    screen.setWindow(20, 25);
    screen.placeCursor(25, 1);
    screen.write("", true);
    EXPECT_EQ(screen.at(24, 1).ch, markOf(25));
    EXPECT_EQ(screen.rowText(25), std::string(80, ' '));
    expectRowsUntouched(1, 19);
}

struct RoomCase {
    const char* name;
    int startColumn;  // 81: the cursor waits beyond row 1
    std::string text;
    int firstRow, firstColumn;  // where text[0] lands
    int endRow, endColumn;
};

class PcScreenRoomLeft : public ::testing::TestWithParam<RoomCase> {};

TEST_P(PcScreenRoomLeft, TextLongerThanTheRoomLeftStartsOnANewLine) {
    const RoomCase& c = GetParam();
    PcScreen screen;
    if (c.startColumn == 81) {
        screen.write(std::string(80, '-'), false);
    } else {
        screen.placeCursor(1, c.startColumn);
    }
    screen.write(c.text, false);
    EXPECT_EQ(screen.at(c.firstRow, c.firstColumn).ch, static_cast<std::uint8_t>(c.text[0]));
    EXPECT_EQ(screen.cursorRow(), c.endRow);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcScreenRoomLeft,
                         ::testing::Values(RoomCase{"FitsExactly", 75, "123456", 1, 75, 1, 81},
                                           RoomCase{"OneTooMany", 75, "1234567", 2, 1, 2, 8},
                                           RoomCase{"ColumnOneWrapsInstead", 1, std::string(100, 'w'), 1, 1, 2, 21},
                                           RoomCase{"WaitingCursorMakesOneNewLineOnly", 81, "ab", 2, 1, 2, 3},
                                           RoomCase{"ControlCodesCountAsLength", 78, "a\x1c\x1c\x1c", 2, 1, 2, 5}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PcScreenRoomLeftEmpty, EmptyTextAtAWaitingCursorChangesNothing) {
    PcScreen screen;
    screen.write(std::string(80, '-'), false);
    screen.write("", false);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 81);
}

TEST(PcScreenControl, BellIsCountedNotShown) {
    PcScreen screen;
    screen.write("a\a\ab", false);
    EXPECT_EQ(screen.rowText(1).substr(0, 3), "ab ");
    EXPECT_EQ(screen.takeBells(), 2);
    EXPECT_EQ(screen.takeBells(), 0);
}

struct MoveCase {
    const char* name;
    int top, bottom;
    int startRow, startColumn;  // column 81: the cursor waits beyond the row
    char code;
    int endRow, endColumn;
};

class PcScreenCursorCodes : public ::testing::TestWithParam<MoveCase> {};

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
        text = std::string(80, markOf(c.startRow)) + text;
    } else {
        screen.placeCursor(c.startRow, c.startColumn);
    }
    PcScreen before = screen;
    screen.write(text, false);
    EXPECT_EQ(screen.cursorRow(), c.endRow);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
    if (c.startColumn != 81) {
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen.rowText(row), before.rowText(row)) << "row " << row;
    }
}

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

struct TabCase {
    int startColumn;
    int endColumn;
};

class PcScreenTab : public ::testing::TestWithParam<TabCase> {};

TEST_P(PcScreenTab, BlanksUpToTheNextStopInTheCurrentColours) {
    const TabCase& c = GetParam();
    PcScreen screen;
    screen.write(std::string(80, 'x'), false);
    screen.setColours(3, 5);
    screen.placeCursor(1, c.startColumn);
    screen.write("\t", false);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
    for (int column = 1; column <= 80; ++column) {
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

TEST(PcScreenControl, TabAtAWaitingCursorStaysWaiting) {
    PcScreen screen;
    screen.write(std::string(80, 'x') + "\t", false);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 81);
    EXPECT_EQ(screen.rowText(2), std::string(80, ' '));
}

TEST(PcScreenControl, LeftBlankLeftErasesTheCharacterBeforeTheCursor) {
    PcScreen screen;
    screen.write("abc", false);
    screen.write("\x1d \x1d", false);
    EXPECT_EQ(screen.rowText(1).substr(0, 3), "ab ");
    EXPECT_EQ(screen.cursorColumn(), 3);

    PcScreen full;
    full.write(std::string(80, 'x') + "\x1d \x1d", false);
    EXPECT_EQ(full.at(1, 80).ch, ' ');
    EXPECT_EQ(full.cursorRow(), 1);
    EXPECT_EQ(full.cursorColumn(), 80);
}

// The line input's erase after 78, 79 or 80 typed characters on the
// window's last row: the last one is blanked where it is, nothing scrolls,
// just as BS, blank, BS does on the caller's terminal.
TEST(PcScreenControl, EraseAtTheEndOfTheLastRowErasesInPlaceWithoutScrolling) {
    struct Case {
        int typed;
        int erasedColumn;
    };
    for (const Case c : {Case{78, 78}, Case{79, 79}, Case{80, 80}}) {
        SCOPED_TRACE(c.typed);
        PcScreen screen;
        screen.placeCursor(23, 1);
        screen.write("the row above", false);
        screen.placeCursor(24, 1);
        std::string typed;
        for (int i = 0; i < c.typed; ++i) typed += static_cast<char>('0' + i % 10);
        for (const char ch : typed) screen.write(std::string(1, ch), false);

        screen.write("\x1d \x1d", false);

        std::string expected = typed;
        expected[static_cast<std::size_t>(c.erasedColumn - 1)] = ' ';
        expected.resize(80, ' ');
        EXPECT_EQ(screen.rowText(24), expected);
        EXPECT_EQ(screen.rowText(23).substr(0, 13), "the row above");
        EXPECT_EQ(screen.cursorRow(), 24);
        EXPECT_EQ(screen.cursorColumn(), c.erasedColumn);
    }
}

TEST(PcScreenControl, OtherCodesShowTheirSymbols) {
    PcScreen screen;
    const std::string codes{'\x08', ' ', '\x08', '\x00', '\x01', '\x1b', '\x7f', '\xc8', '\xff'};
    screen.write(codes, false);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(screen.at(1, static_cast<int>(i) + 1).ch, static_cast<std::uint8_t>(codes[i])) << "byte " << i;
    }
    EXPECT_EQ(screen.cursorColumn(), static_cast<int>(codes.size()) + 1);
}

TEST(PcScreenControl, FormFeedClearsLikeClear) {
    PcScreen viaCode;
    PcScreen viaCall;
    for (PcScreen* screen : {&viaCode, &viaCall}) {
        markAllRows(*screen);
        screen->setWindow(3, 6);
        screen->setColours(1, 2);
    }
    viaCode.write("\x0c", false);
    viaCall.clear();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(viaCode.rowText(row), viaCall.rowText(row)) << "row " << row;
    EXPECT_EQ(viaCode.at(4, 1), (Cell{' ', 1, 2}));
    EXPECT_EQ(viaCode.cursorRow(), 3);
    EXPECT_EQ(viaCode.cursorColumn(), 1);
}

TEST(PcScreenClear, BlanksOnlyTheWindowAndRow25) {
    PcScreen screen;
    markAllRows(screen);
    screen.setWindow(5, 10);
    screen.setColours(1, 3);
    screen.placeCursor(8, 40);
    screen.clear();
    for (int row = 1; row <= 25; ++row) {
        const bool cleared = (row >= 5 && row <= 10) || row == 25;
        if (cleared) {
            EXPECT_EQ(screen.rowText(row), std::string(80, ' ')) << "row " << row;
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

TEST_P(PcScreenMoveToColumn, BlanksUpToTheColumn) {
    const ColumnCase& c = GetParam();
    PcScreen screen;
    screen.write(std::string(80, 'x') + std::string(80, 'y'), false);
    screen.setColours(6, 1);
    if (c.startColumn == 81) {
        screen.placeCursor(1, 80);
        screen.write("x", false);
    } else {
        screen.placeCursor(1, c.startColumn);
    }
    screen.moveToColumn(c.n);

    EXPECT_EQ(screen.cursorRow(), 1 + c.endRowOffset);
    EXPECT_EQ(screen.cursorColumn(), c.endColumn);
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
    screen.placeCursor(25, 1);
    EXPECT_EQ(screen.cursorRow(), 25);
}

struct PlaceCase {
    const char* name;
    int row, column, visible;
};

class PcScreenPlaceCursorError : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PcScreenPlaceCursorError, IsIllegalFunctionCallAndLeavesTheCursor) {
    const PlaceCase& c = GetParam();
    PcScreen screen;
    screen.setWindow(5, 10);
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

TEST(PcScreenWindow, BadBoundsAreIllegalAndGoodOnesHomeTheCursor) {
    PcScreen screen;
    EXPECT_EQ(errorNumberOf([&] { screen.setWindow(0, 10); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setWindow(6, 5); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setWindow(1, 26); }), 5);
    EXPECT_EQ(screen.windowTop(), 1);
    EXPECT_EQ(screen.windowBottom(), 24);

    screen.placeCursor(12, 12);
    screen.setWindow(3, 3);
    EXPECT_EQ(screen.windowTop(), 3);
    EXPECT_EQ(screen.windowBottom(), 3);
    EXPECT_EQ(screen.cursorRow(), 3);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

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

TEST(PcScreenColours, OutOfRangeIsIllegal) {
    PcScreen screen;
    EXPECT_EQ(errorNumberOf([&] { screen.setColours(16, 0); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setColours(-1, 0); }), 5);
    EXPECT_EQ(errorNumberOf([&] { screen.setColours(7, 16); }), 5);
    EXPECT_EQ(screen.foreground(), 7);
    EXPECT_EQ(screen.background(), 0);
}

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
    for (const auto& change : changes) {
        const auto before = screen.generation();
        change();
        EXPECT_GT(screen.generation(), before);
    }
}

// A scrolled screen keeps its rows out of order internally; the planes it
// gives and takes are always row 1 first.
TEST(PcScreenPlanes, ScrolledScreenGivesAndTakesRowsInScreenOrder) {
    PcScreen scrolled;
    markAllRows(scrolled);
    scrolled.setWindow(1, 25);
    scrolled.placeCursor(25, 1);
    scrolled.write("", true);  // scrolls: row 1 now holds b
    const std::string chars = scrolled.charPlane();
    ASSERT_EQ(chars.size(), 2000u);
    EXPECT_EQ(chars.substr(0, 3), "bbb");
    EXPECT_EQ(chars.substr(23 * 80, 3), "yyy");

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

TEST(PcScreenPlanes, AssignDropsABlinkBitAndRefusesWrongSizesOrCursorsUntouched) {
    PcScreen screen;
    screen.assignCells(std::string(2000, 'q'), std::string(2000, '\xff'), 25, 81, true);
    EXPECT_EQ(screen.at(1, 1), (Cell{'q', 15, 7}));
    EXPECT_EQ(screen.cursorColumn(), 81);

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
        const auto before = screen.generation();
        EXPECT_EQ(errorNumberOf(call), 5);
        EXPECT_EQ(screen.generation(), before);
        EXPECT_EQ(screen.at(1, 1), (Cell{'q', 15, 7}));
    }
}

}  // namespace
}  // namespace vantrell::model
