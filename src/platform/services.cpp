/*
 * Carries the door's screen, key, serial, clock and shell calls to one installed machine, with the
 * state they share in a single global. The screen, key and clock calls start with stepBoundary(),
 * where termination signals and hot keys get their turn, so a handler may run inside an ordinary
 * print. Calls that may block present the screen first and make the following boundary look again.
 * install() must come before any call that uses the machine; finishProcess() hands the line and
 * terminal back, and reset() forgets the state.
 */
#include "platform/services.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/errors.hpp"

namespace vantrell::platform::sys {

namespace {

constexpr int kNoInputRecheckMillis = 50;

struct Services {
    // Borrowed from install() and never deleted here, unlike the line, which is owned.
    Machine* machine = nullptr;
    HotKeyEngine hotKeys;
    std::unique_ptr<SerialPort> line;
    std::function<void(int)> onSignal;
    // A handler that prints comes back through stepBoundary(); this keeps it from being started
    // again inside itself.
    bool inSignalHandler = false;
    int boundariesToSkip = 0;
    bool sendLimit = false;
    std::int64_t sendDeadline = 0;  // machine clock, seconds
};

// A plain global: reached at every step boundary, it must cost nothing.
Services instance;

Services& services() { return instance; }

// Error 52 covers a line never opened and one already closed. The closed object itself is kept,
// because the register calls and finishProcess() still use it.
SerialPort& openLine() {
    auto& s = services();
    if (!s.line || s.line->closed()) throw RunTimeError{52};
    return *s.line;
}

}  // namespace

void install(Machine* machine) {
    services().machine = machine;
    services().boundariesToSkip = 0;
}

Machine& machine() { return *services().machine; }

HotKeyEngine& hotKeys() { return services().hotKeys; }

void onTerminationSignal(std::function<void(int)> handler) { services().onSignal = std::move(handler); }

namespace {
// After a wait the next boundary must look: the wait may have taken a key
// from the terminal.
void lookAtTheNextBoundary() { services().boundariesToSkip = 0; }
}  // namespace

// Does nothing until a machine is installed. The signal handler runs before new keys are queued
// and pending hot keys run.
void stepBoundary() {
    auto& s = services();
    if (!s.machine) return;
    if (s.boundariesToSkip > 0) {
        --s.boundariesToSkip;
        return;
    }
    // With a stride of 8 this boundary looks and the next 7 only count down. It is set before the
    // handlers run, so boundaries reached inside them count too.
    s.boundariesToSkip = s.machine->boundaryStride() - 1;
    if (const int sig = s.machine->takeSignal(); sig != 0 && s.onSignal && !s.inSignalHandler) {
        s.inSignalHandler = true;
        s.onSignal(sig);
        s.inSignalHandler = false;
    }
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
    // Several bells in one text ring once.
    if (screen.takeBells() > 0) machine().bell();
    machine().present(false);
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

void openSerial(const SerialSettings& settings) {
    stepBoundary();
    services().line = machine().openSerial(settings);
}

bool serialOpen() {
    const auto& line = services().line;
    return line && !line->closed();
}

// Returns once the line has taken the whole text, or drops what is left when the send limit runs
// out. The usual case, all taken at once, copies nothing.
void send(const std::string& text) {
    stepBoundary();
    const std::size_t first = openLine().trySend(text);
    if (first == text.size()) return;
    // The rest is kept here: a handler run while the line is full may change
    // the door state the text lives in.
    const std::string rest = text.substr(first);
    std::string_view bytes = rest;
    while (!bytes.empty()) {
        stepBoundary();
        // Fetched anew each round: a handler run by the boundary may have closed the line, and
        // then this throws 52.
        SerialPort& line = openLine();
        const std::size_t taken = line.trySend(bytes);
        bytes.remove_prefix(taken);
        if (bytes.empty()) break;
        if (taken == 0) {
            auto& s = services();
            // Looked at only when the line took nothing, so a slow line that still accepts bytes
            // is not cut off.
            if (s.sendLimit && machine().clock().epochSeconds >= s.sendDeadline) return;
            machine().present(true);
            machine().wait(&line, true, 100);
            lookAtTheNextBoundary();
        }
    }
}

std::size_t bytesWaiting() {
    stepBoundary();
    return openLine().bytesWaiting();
}

std::uint8_t takeByte() {
    stepBoundary();
    SerialPort& line = openLine();
    // Sets no time limit of its own: the send deadline is not consulted here. Each wait is capped
    // at 100 ms so that signals and hot keys are still served.
    while (line.bytesWaiting() == 0) {
        line.flush();
        machine().present(true);
        machine().wait(&line, false, 100);
        lookAtTheNextBoundary();
        stepBoundary();
    }
    return line.takeByte();
}

void limitBlockedSends(int millis) {
    auto& s = services();
    // Rounded up to the clock's whole seconds: 1500 ms gives 2, 1 ms gives 1. A later call can
    // bring the deadline forward but not push it back, and the limit holds until reset().
    const std::int64_t deadline = machine().clock().epochSeconds + (millis + 999) / 1000;
    if (!s.sendLimit || deadline < s.sendDeadline) s.sendDeadline = deadline;
    s.sendLimit = true;
}

void closeSerial() {
    stepBoundary();
    if (serialOpen()) services().line->close();
}

std::uint8_t readRegister(double address) {
    stepBoundary();
    // Goes round openLine() on purpose: the registers still answer after the line is closed, and
    // read 0 when none was opened.
    auto& line = services().line;
    if (!line) return 0;
    switch (registerOffset(address)) {
    case kModemControlOffset: return line->modemControl();
    case kModemStatusOffset: return line->modemStatus();
    default: return 0;
    }
}

void writeRegister(double address, std::uint8_t value) {
    stepBoundary();
    auto& line = services().line;
    // A write after closing still reaches the line; a tty line holds it until finish(). Other
    // registers ignore writes.
    if (line && registerOffset(address) == kModemControlOffset) line->setModemControl(value);
}

ClockReading clock() {
    stepBoundary();
    return machine().clock();
}

void waitForInput(int maxMillis, bool includeLine) {
    stepBoundary();
    if (serialOpen()) services().line->flush();
    machine().present(true);
    SerialPort* line = includeLine && serialOpen() ? services().line.get() : nullptr;
    // A line with nothing to poll (its far side has gone) cannot wake the
    // wait: come back soon so the carrier check sees it.
    if (line && line->inputFd() < 0) maxMillis = std::min(maxMillis, kNoInputRecheckMillis);
    machine().wait(line, false, maxMillis);
    lookAtTheNextBoundary();
}

bool shellAvailable() { return machine().shellAvailable(); }

void runShell() {
    stepBoundary();
    auto& s = services();
    if (serialOpen()) s.line->flush();
    machine().present(true);
    const bool was = s.hotKeys.enabled();
    s.hotKeys.setEnabled(false);
    // Puts hot keys back as they were, even when the shell call throws.
    struct Reenable {
        HotKeyEngine& keys;
        bool was;
        ~Reenable() { keys.setEnabled(was); }
    } reenable{s.hotKeys, was};
    machine().runShell();
    lookAtTheNextBoundary();
    // Keys typed for the shell's last moments are not hot keys for the door.
    machine().takeKeys();
}

// Runs no step boundary, so no handler can start during the shutdown. The last screen is presented
// before the terminal gets its own modes back.
void finishProcess() {
    auto& s = services();
    if (s.line) s.line->finish();
    if (s.machine) {
        s.machine->present(true);
        s.machine->restoreTerminal();
    }
}

void reset() {
    auto& s = services();
    // Destroying a tty line that was not finished still restores its modes and closes its
    // descriptor.
    s.line.reset();
    s.hotKeys.reset();
    s.hotKeys.setEnabled(true);
    s.onSignal = nullptr;
    s.inSignalHandler = false;
    s.sendLimit = false;
    s.boundariesToSkip = 0;
    s.machine = nullptr;
}

}  // namespace vantrell::platform::sys
