#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/door_session.hpp"
#include "runtime/hot_key_engine.hpp"
#include "runtime/line_steps.hpp"
#include "runtime/machine.hpp"

// The machine's services as the door uses them. Every operation first passes
// a step boundary: pending key presses are taken from the terminal and the
// handlers of trapped hot keys run there, so a handler can break in between
// any two steps of whatever the door is doing.
namespace vantrell::runtime::steps {

void install(Machine* machine);
Machine& machine();
HotKeyEngine& hotKeys();

namespace detail {
void lookAtBoundary();
// After a wait the next boundary must look: the wait may have taken a key
// from the terminal.
inline void lookAtTheNextBoundary() { session().steps.boundariesToSkip = 0; }
// Runs the termination handler for a signal that arrived, unless it is
// running already.
void takeTerminationSignal();
}  // namespace detail

// Takes key presses, acts on a termination signal and runs hot-key handlers.
// Inline: long output passes a boundary at every operation, and most of them
// only count down to the next look.
inline void stepBoundary() {
    int& toSkip = session().steps.boundariesToSkip;
    if (toSkip > 0) {
        --toSkip;
        return;
    }
    detail::lookAtBoundary();
}

// Called at a step boundary when SIGHUP, SIGTERM or SIGINT arrived.
void onTerminationSignal(std::function<void(int)> handler);

// Screen
void clearScreen();
void setColours(int fg, int bg);
void setWindow(int top, int bottom);
void placeCursor(int row, int column, int visible = -1);
int cursorRow();
int cursorColumn();
// The text is read after the step boundary: a handler that ran there and
// changed the door state the text lives in is seen, as in any later step.
void writeScreen(const std::string& text, bool lineEnd);
// An ESC [ sequence the text left open, set aside while the door draws
// outside the text, and taken up again.
model::PcScreen::OpenEscape setAsideEscape();
void takeUpEscape(const model::PcScreen::OpenEscape& open);
void moveToColumn(int column);
// Whole lines in the step already passed (no boundary of its own): each in
// colours `fg` on black, its text and a new line, as setColours,
// writeScreen(text, false) and writeScreen("", true) would leave the screen.
void writeLinesInStep(int fg, std::span<const model::WholeLine> lines);

// Keyboard: the next key text, "" when none. Never waits.
std::string readKey();

// The caller's line: in runtime/line_steps.hpp.

ClockReading clock();

// Blocks until a local key (or, with includeLine, a caller byte) arrives or
// maxMillis pass, drawing the screen first. Used by loops that found nothing
// to do in a round.
void waitForInput(int maxMillis, bool includeLine = true);

// True when the command shell can run (a sysop's terminal is there).
bool shellAvailable();

// Runs the command shell; no hot key is recognised while it runs.
void runShell();

// Leaves the line and the terminal as they must be when the process ends.
void finishProcess();

}  // namespace vantrell::runtime::steps
