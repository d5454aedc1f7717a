#include "term/status_bar.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/number_text.hpp"
#include "model/pc_colours.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "state/door_state.hpp"
#include "term/dual_output.hpp"

namespace vantrell::term {

using model::PcColour;
using model::numberText;
using state::DoorState;
using state::secondsOfDay;
using state::state;

namespace steps = runtime::steps;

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

// What a drop file gives keeps to its own place on row 24, however long the
// board wrote it: a longer text would wrap into row 25 and scroll the bar up
// over the window. A name of 40 still leaves the title room before the speed
// at column 60; a speed of 14 closes its bracket before the minutes field.
constexpr std::size_t kNameWidth = 40;
constexpr std::size_t kSpeedWidth = 14;

// `text` cut to `width`, the codes that would move the cursor, clear the
// screen or ring shown as '?'.
std::string fieldText(const std::string& text, std::size_t width) {
    std::string shown = text.substr(0, width);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 7 || (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 31)) c = '?';
    }
    return shown;
}

// A cursor key's handler can run at any step of a redraw of the bar, and its
// own redraw would give the window back as 1-23 under the one going on. The
// redraw under way shows the figure once more when it is done instead.
bool& barBeingDrawn() { return runtime::session().output.barBeingDrawn; }

// Nests: a handler's own redraw of the bar, run inside one, leaves the flag
// as the outer redraw needs it.
class DrawingTheBar {
public:
    DrawingTheBar() : outer_(barBeingDrawn()) { barBeingDrawn() = true; }
    ~DrawingTheBar() { barBeingDrawn() = outer_; }
    DrawingTheBar(const DrawingTheBar&) = delete;
    DrawingTheBar& operator=(const DrawingTheBar&) = delete;

private:
    bool outer_;
};
}  // namespace

std::string minutesLeftText() {
    const float minutes = std::floor((state().callEnd - secondsOfDay()) / 60.0f);
    return numberText(std::clamp(minutes, -kLargestFigure, kLargestFigure));
}

namespace {
// Rows 24 and 25 whole, the window 1-23 again after them.
void drawBarRows() {
    DoorState& s = state();
    const DrawingTheBar drawing;
    steps::setWindow(1, 25);
    steps::clearScreen();
    steps::placeCursor(24, 1, kHidden);
    steps::setColours(kBarFg, kBarBg);
    s.outText = std::string(79, ' ');
    steps::writeScreen(s.outText, false);
    s.shownMinutes = minutesLeftText();
    const std::string title = s.programName + " " + s.programVersion;
    int t = static_cast<int>(std::floor((79.0 - static_cast<double>(title.size())) / 2.0));
    steps::placeCursor(24, 2);
    steps::writeScreen(fieldText(s.userName, kNameWidth), false);
    if (const int column = steps::cursorColumn(); column > t) t = column + 1;
    steps::moveToColumn(t);
    steps::writeScreen(title, false);
    steps::moveToColumn(60);
    steps::writeScreen("(", false);
    steps::writeScreen(fieldText(s.speedLabel, kSpeedWidth), false);
    steps::writeScreen(")", false);
    steps::moveToColumn(kFieldColumn);
    const bool fieldInRow24 = steps::cursorRow() == 24;
    // The figure and its blank; a five-character figure alone fills the
    // field, so the line end after it never scrolls the screen.
    std::string field = s.shownMinutes + " ";
    field.resize(kFieldWidth, ' ');
    steps::writeScreen(field, true);
    steps::placeCursor(25, 1);
    steps::setColours(kBarFg, kBarBg);
    s.outText = std::string(79, ' ');
    steps::writeScreen(s.outText, false);
    steps::placeCursor(25, 2);
    steps::writeScreen("[Alt-D]=Drop to DOS", false);
    steps::placeCursor(25, 24);
    steps::writeScreen("[F10]=Return to WILDCAT", false);
    steps::placeCursor(25, 49);
    steps::writeScreen("[F7]=Chat On", false);
    steps::placeCursor(25, 63);
    steps::writeScreen(std::string(18, ' '), false);
    steps::placeCursor(24, 80);
    steps::writeScreen(fieldInRow24 ? field.substr(kFieldWidth - 1) : " ", false);
    steps::setWindow(1, 23);
}
}  // namespace

void drawStatusBar() {
    DoorState& s = state();
    drawBarRows();
    refreshMinutesLeft();
    // The bar's last blanks, still the record's text, go out in yellow.
    write(s.outText, PcColour::Yellow, Ending::kPiece);
    write("");
    steps::placeCursor(1, 1, kVisible);
}

void refreshMinutesLeft() {
    if (barBeingDrawn()) return;
    DoorState& s = state();
    // A handler that ran during the redraw may have moved the figure again.
    while (minutesLeftText() != s.shownMinutes) {
        const DrawingTheBar drawing;
        const std::string figure = minutesLeftText();
        int row = steps::cursorRow();
        int column = steps::cursorColumn();
        // Called between two pieces of a line, too: a sequence the line left
        // open goes on in its next piece, not in the bar.
        const auto open = steps::setAsideEscape();
        steps::setWindow(1, 24);
        steps::placeCursor(24, kFieldColumn, kHidden);
        steps::setColours(kBarFg, kBarBg);
        steps::writeScreen(std::string(kFieldWidth, ' '), false);
        steps::placeCursor(24, kFieldColumn, kHidden);
        steps::setColours(kBarFg, kBarBg);
        steps::writeScreen(figure, false);
        steps::setWindow(1, 23);
        // A key pressed while the bar itself is drawn can find the cursor in
        // the bar's rows or waiting beyond a row; put it back at the nearest
        // place inside the text window.
        row = std::clamp(row, 1, 23);
        column = std::clamp(column, 1, 80);
        steps::placeCursor(row, column, kVisible);
        s.shownMinutes = figure;
        steps::setColours(PcColour::Yellow, PcColour::Black);
        steps::takeUpEscape(open);
    }
}

}  // namespace vantrell::term
