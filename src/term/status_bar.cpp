#include "term/status_bar.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/services.hpp"
#include "start/door_state.hpp"
#include "supervise/call_clock.hpp"
#include "term/dual_output.hpp"
#include "term/number_text.hpp"

namespace vantrell {

namespace sys = platform::sys;

namespace {
constexpr int kBarFg = 1;
constexpr int kBarBg = 15;
constexpr int kHidden = 0;
constexpr int kVisible = 1;

// The minutes field is columns 76 to 80 of row 24: a figure of four digits
// and its sign or blank fills it. Larger ones (a sysop's 9999, an absurd
// value in the caller-information file) show as the nearest that fits.
constexpr int kFieldColumn = 76;
constexpr std::size_t kFieldWidth = 5;
constexpr float kLargestFigure = 9999;
}  // namespace

std::string minutesLeftText() {
    const float minutes = std::floor((state().callEnd - secondsOfDay()) / 60.0f);
    return numberText(std::clamp(minutes, -kLargestFigure, kLargestFigure));
}

void drawStatusBar() {
    DoorState& s = state();
    sys::setWindow(1, 25);
    sys::clearScreen();
    sys::placeCursor(24, 1, kHidden);
    sys::setColours(kBarFg, kBarBg);
    s.outText = std::string(79, ' ');
    sys::writeScreen(s.outText, false);
    s.shownMinutes = minutesLeftText();
    const std::string title = s.programName + " " + s.programVersion;
    int t = static_cast<int>(std::floor((79.0 - static_cast<double>(title.size())) / 2.0));
    sys::placeCursor(24, 2);
    sys::writeScreen(s.userName, false);
    if (const int column = sys::cursorColumn(); column > t) t = column + 1;
    sys::moveToColumn(t);
    sys::writeScreen(title, false);
    sys::moveToColumn(60);
    sys::writeScreen("(", false);
    sys::writeScreen(s.speedLabel, false);
    sys::writeScreen(")", false);
    sys::moveToColumn(kFieldColumn);
    const bool fieldInRow24 = sys::cursorRow() == 24;
    // The figure and its blank; a five-character figure alone fills the
    // field, so the line end after it never scrolls the screen.
    std::string field = s.shownMinutes + " ";
    field.resize(kFieldWidth, ' ');
    sys::writeScreen(field, true);
    sys::placeCursor(25, 1);
    sys::setColours(kBarFg, kBarBg);
    s.outText = std::string(79, ' ');
    sys::writeScreen(s.outText, false);
    sys::placeCursor(25, 2);
    sys::writeScreen("[Alt-D]=Drop to DOS", false);
    sys::placeCursor(25, 24);
    sys::writeScreen("[F10]=Return to WILDCAT", false);
    sys::placeCursor(25, 49);
    sys::writeScreen("[F7]=Chat On", false);
    sys::placeCursor(25, 63);
    sys::writeScreen(std::string(18, ' '), false);
    sys::placeCursor(24, 80);
    sys::writeScreen(fieldInRow24 ? field.substr(kFieldWidth - 1) : " ", false);
    sys::setWindow(1, 23);
    writeInColour(14);
    s.outText.clear();
    writeOut();
    sys::placeCursor(1, 1, kVisible);
}

void refreshMinutesLeft() {
    DoorState& s = state();
    if (minutesLeftText() == s.shownMinutes) return;
    int row = sys::cursorRow();
    int column = sys::cursorColumn();
    sys::setWindow(1, 24);
    sys::placeCursor(24, kFieldColumn, kHidden);
    sys::setColours(kBarFg, kBarBg);
    sys::writeScreen(std::string(kFieldWidth, ' '), false);
    sys::placeCursor(24, kFieldColumn, kHidden);
    sys::setColours(kBarFg, kBarBg);
    sys::writeScreen(minutesLeftText(), false);
    sys::setWindow(1, 23);
    // A key pressed while the bar itself is drawn can find the cursor in the
    // bar's rows or waiting beyond a row; put it back at the nearest place
    // inside the text window.
    row = std::clamp(row, 1, 23);
    column = std::clamp(column, 1, 80);
    sys::placeCursor(row, column, kVisible);
    s.shownMinutes = minutesLeftText();
    sys::setColours(14, 0);
}

}  // namespace vantrell
