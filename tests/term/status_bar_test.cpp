#include <gtest/gtest.h>

#include <string>

#include "support/door_fixture.hpp"
#include "term/status_bar.hpp"

namespace vantrell::testing {
namespace {

class StatusBarTest : public DoorTest {
protected:
    std::string row(int r) { return machine.pcScreen.rowText(r); }
};

TEST_F(StatusBarTest, LocalRunBarCellByCell) {
    startLocalRun();
    drawStatusBar();
    const std::string row24 = " SysOp" + std::string(24, ' ') + "Vantrell Door 2.0" + std::string(12, ' ') +
                              "(Local)" + std::string(9, ' ') + " 998 ";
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
        machine.pcScreen = platform::PcScreen();
        resetState();
        startLocalRun();
        s().userName = std::string(c.nameLength, 'N');
        drawStatusBar();
        EXPECT_EQ(row(24).substr(static_cast<std::size_t>(c.titleColumn - 1), 17), "Vantrell Door 2.0")
            << c.nameLength << "\n" << row(24);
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

}  // namespace
}  // namespace vantrell::testing
