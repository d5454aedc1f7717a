#include <gtest/gtest.h>

#include <string>

#include "support/door_fixture.hpp"
#include "term/status_bar.hpp"

namespace vantrell::testing {

using term::drawStatusBar;
using term::refreshMinutesLeft;
namespace {

class StatusBarTest : public DoorTest {
protected:
    std::string row(int r) { return machine.pcScreen.rowText(r); }
};

TEST_F(StatusBarTest, LocalRunBarCellByCell) {
    startLocalRun();
    drawStatusBar();
    const std::string row24 = " SysOp" + std::string(24, ' ') + "Vantrell Door 2.0" + std::string(12, ' ') + "(Local)" +
                              std::string(9, ' ') + " 998 ";
    const std::string row25 = " [Alt-D]=Drop to DOS   [F10]=Return to WILDCAT  [F7]=Chat On" + std::string(20, ' ');
    EXPECT_EQ(row(24), row24);
    EXPECT_EQ(row(25), row25);
    for (int r : {24, 25}) {
        for (int c = 1; c <= 80; ++c) {
            ASSERT_EQ(machine.pcScreen.at(r, c).fg, 1) << r << "," << c;
            ASSERT_EQ(machine.pcScreen.at(r, c).bg, 7) << r << "," << c << ": background 15 shows as 7";
        }
    }
    EXPECT_EQ(machine.pcScreen.windowTop(), 1);
    EXPECT_EQ(machine.pcScreen.windowBottom(), 23);
    EXPECT_EQ(machine.pcScreen.cursorRow(), 1);
    EXPECT_EQ(machine.pcScreen.cursorColumn(), 1);
    EXPECT_TRUE(machine.pcScreen.cursorVisible());
    EXPECT_EQ(machine.pcScreen.foreground(), 14);
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 14) << "79 yellow blanks over row 1";
    EXPECT_EQ(s().shownMinutes, " 998");
}

TEST_F(StatusBarTest, CallerReceivesTheYellowBlankLine) {
    startRemoteRun();
    line->sent.clear();
    drawStatusBar();
    EXPECT_EQ(line->sent, colour(14) + std::string(79, ' ') + "\r\n");
    EXPECT_EQ(row(24).substr(0, 12), " Jane Caller");
    EXPECT_EQ(row(24).substr(59, 6), "(2400)");
    EXPECT_EQ(row(24).substr(75, 5), " 29  ");
}

TEST_F(StatusBarTest, TitleColumnFollowsLongNames) {
    struct Case {
        std::size_t nameLength;
        int titleColumn;
    };
    for (const Case c : {Case{5, 31}, Case{29, 31}, Case{30, 33}, Case{40, 43}}) {
        machine.pcScreen = model::PcScreen();
        resetState();
        startLocalRun();
        s().userName = std::string(c.nameLength, 'N');
        drawStatusBar();
        EXPECT_EQ(row(24).substr(static_cast<std::size_t>(c.titleColumn - 1), 17), "Vantrell Door 2.0")
            << c.nameLength << "\n"
            << row(24);
    }
}

// However long a board writes the caller's name or speed, and whatever codes
// they hold, each keeps to its place on row 24: nothing wraps into row 25 or
// scrolls the bar up over the window, and nothing moves the cursor or rings.
TEST_F(StatusBarTest, DropFileFieldsKeepToTheirPlaces) {
    struct Case {
        const char* name;
        std::string userName, speedLabel;
        std::string shownName, shownSpeed;
        int titleColumn;
    };
    const std::string longName(200, 'N');
    const std::string longSpeed(300, '9');
    const Case cases[] = {
        {"200-character name", longName, "38400", std::string(40, 'N'), "38400", 43},
        {"300-digit speed", "Jane Caller", longSpeed, "Jane Caller", std::string(14, '9'), 31},
        {"both", longName, longSpeed, std::string(40, 'N'), std::string(14, '9'), 43},
        {"codes that move or clear",
         "Jane\x0c\x0b\x1e\x1f"
         "Caller\t\x07\r\n\x1c\x1d",
         "384\x0c"
         "00",
         "Jane????Caller??????", "384?00", 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.pcScreen = model::PcScreen();
        resetState();
        startLocalRun();
        s().userName = c.userName;
        s().speedLabel = c.speedLabel;
        machine.bells = 0;
        drawStatusBar();
        std::string expected(80, ' ');
        const auto put = [&expected](int column, const std::string& text) {
            expected.replace(static_cast<std::size_t>(column - 1), text.size(), text);
        };
        put(2, c.shownName);
        put(c.titleColumn, "Vantrell Door 2.0");
        put(60, "(" + c.shownSpeed + ")");
        put(76, " 998 ");
        EXPECT_EQ(row(24), expected);
        EXPECT_EQ(row(25), " [Alt-D]=Drop to DOS   [F10]=Return to WILDCAT  [F7]=Chat On" + std::string(20, ' '));
        for (int r = 1; r <= 23; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r;
        EXPECT_EQ(machine.bells, 0);
        EXPECT_EQ(machine.pcScreen.windowBottom(), 23);
    }
}

// Whatever the figure, the bar stays in rows 24 and 25 and the figure stays
// in its five columns; nothing of the bar lands in the window above. The
// caller-information file gives one minute more than the figure shown; a
// negative figure ends the call at the bar's own line end (time is up).
TEST_F(StatusBarTest, EveryFigureFitsTheMinutesField) {
    struct Case {
        const char* minutesInFile;
        const char* field;            // columns 76 to 80 after drawing the bar
        const char* afterShortening;  // after five minutes less; "" when the call ended
    };
    const Case cases[] = {
        {"1", " 0   ", "-5   "},      {"60", " 59  ", " 54  "},   {"1000", " 999 ", " 994 "},
        {"1001", " 1000", " 995 "},   {"1441", " 1440", " 1435"}, {"10000", " 9999", " 9994"},
        {"100000", " 9999", " 9999"}, {"1E39", " 9999", " 9999"}, {"-4", "-5   ", ""},
        {"-100000", "-9999", ""},
    };
    const auto barStaysOutOfTheWindow = [this] {
        for (int r = 1; r <= 23; ++r) {
            for (const char* piece : {"Jane Caller", "(2400)", "Alt-D", "[F7]"}) {
                ASSERT_EQ(row(r).find(piece), std::string::npos) << "row " << r << ": " << row(r);
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutesInFile);
        machine.pcScreen = model::PcScreen();
        resetState();
        startRemoteRun(c.minutesInFile);
        const bool callEnded = run([] { drawStatusBar(); }).has_value();
        EXPECT_EQ(callEnded, *c.afterShortening == '\0');
        EXPECT_EQ(row(24).substr(0, 12), " Jane Caller");
        EXPECT_EQ(row(24).substr(59, 6), "(2400)");
        EXPECT_EQ(row(24).substr(75), c.field);
        EXPECT_EQ(row(25).substr(0, 20), " [Alt-D]=Drop to DOS");
        EXPECT_EQ(row(25).substr(60), std::string(20, ' '));
        EXPECT_EQ(machine.pcScreen.at(24, 80).bg, 7);
        barStaysOutOfTheWindow();
        if (callEnded) continue;

        s().callEnd -= 300;
        refreshMinutesLeft();
        EXPECT_EQ(row(24).substr(75), c.afterShortening);
        barStaysOutOfTheWindow();
    }
}

TEST_F(StatusBarTest, RefreshRewritesOnlyAChangedFigureAndKeepsTheCursor) {
    startLocalRun();
    drawStatusBar();
    machine.pcScreen.placeCursor(5, 7);
    s().callEnd += 300;
    refreshMinutesLeft();
    EXPECT_EQ(row(24).substr(75, 5), " 1003") << "five characters fill columns 76 to 80";
    EXPECT_EQ(s().shownMinutes, " 1003");
    EXPECT_EQ(machine.pcScreen.cursorRow(), 5);
    EXPECT_EQ(machine.pcScreen.cursorColumn(), 7);
    EXPECT_EQ(machine.pcScreen.foreground(), 14);

    // Five digits fill the field; a negative figure has no blank.
    s().callEnd = s().callStart - 61;
    refreshMinutesLeft();
    EXPECT_EQ(row(24).substr(75, 5), "-2   ");

    machine.pcScreen.setColours(3, 0);
    refreshMinutesLeft();
    EXPECT_EQ(machine.pcScreen.foreground(), 3) << "an unchanged figure changes nothing";
}

// A hot key between two pieces of a line: the sequence the first piece left
// open neither eats the bar's figure nor is lost to the second piece.
TEST_F(StatusBarTest, RefreshBetweenPiecesOfALineLeavesItsOpenSequenceToTheLine) {
    startLocalRun();
    drawStatusBar();
    machine.pcScreen.placeCursor(5, 1);
    machine.pcScreen.write("a\x1b[1;3", false);
    s().callEnd += 300;
    refreshMinutesLeft();
    EXPECT_EQ(row(24).substr(75, 5), " 1003");
    machine.pcScreen.write("1mb", true);
    EXPECT_EQ(row(5).substr(0, 3), "ab ");
    EXPECT_EQ(machine.pcScreen.at(5, 2), (model::PcScreen::Cell{'b', 12, 0}));
}

}  // namespace
}  // namespace vantrell::testing
