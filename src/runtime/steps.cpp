#include "runtime/steps.hpp"

#include <algorithm>
#include <utility>

#include "model/errors.hpp"
#include "model/pc_colours.hpp"
#include "model/timing.hpp"
#include "runtime/door_session.hpp"

namespace vantrell::runtime::steps {

using model::PcColour;
using model::PcKey;
using model::PcScreen;

namespace {

using model::timing::kNoInputRecheckMillis;

DoorSession::Steps& services() { return session().steps; }

}  // namespace

void install(Machine* machine) {
    services().machine = machine;
    services().boundariesToSkip = 0;
}

Machine& machine() { return *services().machine; }

HotKeyEngine& hotKeys() { return services().hotKeys; }

void onTerminationSignal(std::function<void(int)> handler) { services().onSignal = std::move(handler); }

void detail::takeTerminationSignal() {
    auto& s = services();
    // Until a run says what a signal does, one that came stays for it (or
    // for a utility's own reader): a signal while starting is not lost. On
    // the way out of a signal, another is the same request and goes.
    if (!s.onSignal) return;
    if (const int sig = s.machine->takeSignal(); sig != 0 && !s.inSignalHandler) {
        s.inSignalHandler = true;
        s.onSignal(sig);
        s.inSignalHandler = false;
    }
}

void detail::lookAtBoundary() {
    auto& s = services();
    if (!s.machine) return;
    s.boundariesToSkip = s.machine->boundaryStride() - 1;
    if (s.bytesSinceKeyboard >= model::timing::kKeyboardLookBytes) {
        s.bytesSinceKeyboard = 0;
        s.machine->keyboardDue();
    }
    takeTerminationSignal();
    for (const PcKey& key : s.machine->takeKeys()) s.hotKeys.press(key);
    s.hotKeys.runPending();
}

void clearScreen() {
    stepBoundary();
    machine().screen().clear();
    machine().present(false);
}

void setColours(int fg, int bg) {
    stepBoundary();
    machine().screen().setColours(fg, bg);
}

void setWindow(int top, int bottom) {
    stepBoundary();
    machine().screen().setWindow(top, bottom);
}

void placeCursor(int row, int column, int visible) {
    stepBoundary();
    machine().screen().placeCursor(row, column, visible);
}

int cursorRow() {
    stepBoundary();
    return machine().screen().cursorRow();
}

int cursorColumn() {
    stepBoundary();
    return machine().screen().cursorColumn();
}

void writeScreen(const std::string& text, bool lineEnd) {
    stepBoundary();
    PcScreen& screen = machine().screen();
    screen.write(text, lineEnd);
    if (screen.takeBells() > 0) machine().bell();
    machine().present(false);
}

PcScreen::OpenEscape setAsideEscape() { return machine().screen().setAsideEscape(); }

void takeUpEscape(const PcScreen::OpenEscape& open) { machine().screen().takeUpEscape(open); }

void writeLinesInStep(int fg, std::span<const model::WholeLine> lines) {
    Machine& m = machine();
    PcScreen& screen = m.screen();
    // The caller gets the colour again before every line, so a line's own
    // ANSI colours end with it: on the screen too, each run of plain lines
    // and each other line starts in the colour.
    while (!lines.empty()) {
        const auto plain = static_cast<std::size_t>(
            std::find_if(lines.begin(), lines.end(), [](const model::WholeLine& line) { return !line.plain; }) -
            lines.begin());
        screen.setColours(fg, PcColour::Black);
        if (plain > 0) {
            screen.writeLines(lines.first(plain));
            lines = lines.subspan(plain);
        } else {
            screen.write(lines.front().text, true);
            lines = lines.subspan(1);
        }
    }
    if (screen.takeBells() > 0) m.bell();
    m.present(false);
}

void moveToColumn(int column) {
    stepBoundary();
    machine().screen().moveToColumn(column);
    machine().present(false);
}

std::string readKey() {
    stepBoundary();
    return services().hotKeys.readKey();
}

ClockReading clock() {
    stepBoundary();
    return machine().clock();
}

void waitForInput(int maxMillis, bool includeLine) {
    stepBoundary();
    if (serialOpen()) detail::line()->flush();
    machine().present(true);
    SerialPort* line = serialOpen() ? detail::line() : nullptr;
    // A line with nothing to poll (its far side has gone) cannot wake the
    // wait: come back soon so the carrier check sees it.
    if (line && includeLine && line->inputFd() < 0) maxMillis = std::min(maxMillis, kNoInputRecheckMillis);
    // Without includeLine a received byte does not end the wait, but the
    // line's modem lines and held-back output still do their part.
    machine().wait(line, !includeLine, maxMillis);
    detail::lookAtTheNextBoundary();
}

bool shellAvailable() { return machine().shellAvailable(); }

void runShell() {
    stepBoundary();
    auto& s = services();
    if (serialOpen()) detail::line()->flush();
    machine().present(true);
    const bool was = s.hotKeys.enabled();
    s.hotKeys.setEnabled(false);
    struct Reenable {
        HotKeyEngine& keys;
        bool was;
        ~Reenable() { keys.setEnabled(was); }
    } reenable{s.hotKeys, was};
    machine().runShell();
    // The shell ran for as long as the sysop liked: the modem lines are read
    // afresh.
    if (SerialPort* line = detail::line()) line->waited();
    detail::lookAtTheNextBoundary();
    // Keys typed for the shell's last moments are not hot keys for the door.
    machine().takeKeys();
}

void finishProcess() {
    auto& s = services();
    if (SerialPort* line = detail::line()) {
        // The last flush of a line that fails is said, and the run still
        // ends as it was going to: the terminal comes back either way.
        try {
            line->finish();
        } catch (const model::RunTimeError& failure) {
            if (s.machine) s.machine->reportError(model::errorReport(failure));
        }
    }
    if (s.machine) {
        s.machine->present(true);
        s.machine->restoreTerminal();
    }
}

}  // namespace vantrell::runtime::steps

namespace vantrell::runtime {

DoorSession detail::theSession;

void resetSession() {
    // Assigned in place: a whole session on the stack would be a large
    // temporary for nothing.
    DoorSession& s = session();
    s.steps.machine = nullptr;
    s.steps.hotKeys = HotKeyEngine{};
    s.steps.onSignal = nullptr;
    s.steps.inSignalHandler = false;
    s.steps.boundariesToSkip = 0;
    s.steps.bytesSinceKeyboard = 0;
    s.line = DoorSession::Line{};
    s.output.readLineSending = false;
    s.output.barBeingDrawn = false;
    s.output.lines.fill({});
    s.run = DoorSession::Run{};
}

}  // namespace vantrell::runtime
