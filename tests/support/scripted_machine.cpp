/*
 * Stands in for the machine in tests: keyboard, clock, signals, script input, shell and serial
 * line, all fed by what a test queued. Key batches and signals share one queue, steps_, and come
 * out strictly in order, so a signal waits until the batches before it are taken. Waiting does not
 * sleep; it runs the test's hook, moves the simulated clock if time may pass, or fails the test
 * when nothing is left to come.
 */
#include "support/scripted_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/errors.hpp"

namespace vantrell::testing {

// The cast keeps bytes above 127 in 0..255 where char is signed.
void ScriptedLine::callerSends(const std::string& bytes) {
    for (char c : bytes) incoming.push_back(static_cast<std::uint8_t>(c));
}

std::size_t ScriptedLine::trySend(std::string_view bytes) {
    if (stalled) return 0;
    sent.append(bytes);
    return bytes.size();
}

std::size_t ScriptedLine::bytesWaiting() {
    // Fails once: the number is cleared before the throw, so the next call reports the queue
    // again.
    if (failNextRead) {
        const model::ErrorNumber number = *failNextRead;
        failNextRead.reset();
        throw model::RunTimeError{number};
    }
    return incoming.size();
}

// Call only when bytesWaiting() is above 0; front() on an empty queue is undefined.
std::uint8_t ScriptedLine::takeByte() {
    const std::uint8_t byte = incoming.front();
    incoming.pop_front();
    return byte;
}

std::uint8_t ScriptedLine::modemStatus() {
    ++statusReads;
    return statusScript ? statusScript() : status;
}

void ScriptedLine::setModemControl(std::uint8_t value) {
    control = value;
    controlWrites.push_back(value);
}

// Drops the control lines without an entry in controlWrites, which holds just the explicit writes.
void ScriptedLine::close() {
    isClosed = true;
    control = 0;
}

// The line exists before it is opened, so a test can queue bytes or set its status beforehand.
ScriptedMachine::ScriptedMachine(bool interactiveKeyboard)
    : interactive(interactiveKeyboard), prepared_(std::make_unique<ScriptedLine>()) {
    line = prepared_.get();
}

ScriptedMachine ScriptedMachine::forUtility(bool interactiveKeyboard) {
    ScriptedMachine machine(interactiveKeyboard);
    machine.utility_ = true;
    return machine;
}

void ScriptedMachine::setTime(int hour, int minute, int second) {
    nowMillis = (hour * 3600LL + minute * 60LL + second) * 1000LL;
}

void ScriptedMachine::press(const std::string& text, std::uint8_t scanCode, std::uint8_t shiftByte) {
    keys.push_back(model::PcKey{text, scanCode, shiftByte});
}

void ScriptedMachine::typeNow(std::string_view text) {
    for (char c : text) press(std::string(1, c));
}

// Queues the text as one batch that a single takeKeys() returns whole, while typeNow() makes the
// keys available at once.
void ScriptedMachine::type(std::string_view text) {
    Batch batch;
    for (char c : text) batch.push_back(model::PcKey{std::string(1, c)});
    steps_.emplace_back(std::move(batch));
}

void ScriptedMachine::pressExtended(std::uint8_t scanCode) { steps_.emplace_back(Batch{extendedKey(scanCode)}); }

void ScriptedMachine::present(bool) {
    ++presents;
    presentedGeneration_ = pcScreen.generation();
}

std::vector<model::PcKey> ScriptedMachine::takeKeys() {
    // Runs first, so keys the hook presses are in this very result.
    if (onBoundary) onBoundary(*this);
    std::vector<model::PcKey> taken(keys.begin(), keys.end());
    keys.clear();
    // At most one batch a call: after type("ab") and type("c"), the first call gives a and b, the
    // second c. A signal at the front holds later batches back.
    if (!steps_.empty() && std::holds_alternative<Batch>(steps_.front())) {
        const Batch& batch = std::get<Batch>(steps_.front());
        taken.insert(taken.end(), batch.begin(), batch.end());
        steps_.pop_front();
    }
    return taken;
}

std::optional<std::string> ScriptedMachine::readScriptLine() {
    if (scriptLines.empty()) return std::nullopt;
    std::string next = scriptLines.front();
    scriptLines.pop_front();
    return next;
}

std::unique_ptr<runtime::SerialPort> ScriptedMachine::openSerial(const model::SerialSettings& settings) {
    if (utility_) {
        ADD_FAILURE() << "a utility opened the serial line";
        throw model::RunTimeError{model::kDeviceUnavailable};
    }
    // Thrown before openedWith is set, so a failed open leaves no settings recorded.
    if (openFailure) throw model::RunTimeError{*openFailure};
    openedWith = settings;
    // The first open moved the prepared line away; a later open gets a new one, and line follows
    // it.
    if (!prepared_) {
        prepared_ = std::make_unique<ScriptedLine>();
        line = prepared_.get();
    }
    std::unique_ptr<runtime::SerialPort> door = std::move(prepared_);
    // The wrapper owns the scripted line from here on. line still points at the inner one, where
    // the test queues bytes, and opened at what the door uses.
    if (bufferedLine) {
        runtime::LineSystem& system = *this;
        door = std::make_unique<runtime::BufferedSerialPort>(std::move(door), system);
    }
    opened = door.get();
    return door;
}

runtime::ClockReading ScriptedMachine::clock() {
    // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    const std::int64_t seconds = (nowMillis + 500) / 1000;
    runtime::ClockReading reading;
    // The base is cut back to a midnight, so epochSeconds and the time of day below agree.
    reading.epochSeconds = 1'800'000'000LL - (1'800'000'000LL % 86400) + seconds;
    // The second modulo keeps times before midnight in range: -1 becomes 86399, or 23:59:59.
    const std::int64_t ofDay = ((seconds % 86400) + 86400) % 86400;
    reading.year = year;
    reading.month = month;
    reading.day = day + static_cast<int>(seconds / 86400);
    reading.hour = static_cast<int>(ofDay / 3600);
    reading.minute = static_cast<int>(ofDay / 60 % 60);
    reading.second = static_cast<int>(ofDay % 60);
    return reading;
}

void ScriptedMachine::wait(runtime::SerialPort* waitedLine, bool, int maxMillis) {
    ++waits;
    // As on a real line: what the door holds back goes on as the line takes
    // it during the wait (after what the test lets happen in it), and the
    // modem lines are read afresh after it.
    struct Waited {
        // A destructor does this so that it happens on each way out of wait(), the early returns
        // and the throw included.
        runtime::SerialPort* line;
        ~Waited() {
            if (!line) return;
            if (line->outputPending()) line->flush();
            line->waited();
        }
    } waited{waitedLine};
    // Whatever was echoed must be on view while the person is waited for.
    if (utility_) {
        EXPECT_EQ(presentedGeneration_, pcScreen.generation()) << "waited without presenting the screen";
    }
    // Sizes from before the hook show whether it brought something; if so the wait ends early and
    // the clock stands still.
    const std::size_t keysBefore = keys.size();
    const std::size_t stepsBefore = steps_.size();
    const std::size_t bytesBefore = line ? line->incoming.size() : 0;
    if (onWait) onWait(*this);
    const bool somethingCame = keys.size() != keysBefore || steps_.size() != stepsBefore || pendingSignal != 0 ||
                               (line && line->incoming.size() != bytesBefore);
    if (somethingCame) return;
    if (timePasses_) {
        // At least 1 ms goes by, so a loop polling with a wait of 0 still reaches its deadline.
        nowMillis += std::max(maxMillis, 1);
        return;
    }
    // Input still queued lets the caller come back for it. With none left, the throw ends a loop
    // that would otherwise wait forever.
    if (!steps_.empty() || !keys.empty() || (line && !line->incoming.empty())) return;
    ADD_FAILURE() << "waited with nothing scripted to come (a test about time going by calls letTimePass())";
    throw NoInputLeft();
}

int ScriptedMachine::takeSignal() {
    int sig = pendingSignal;
    pendingSignal = 0;
    // A pendingSignal goes first and leaves the scripted step for a later call.
    if (sig == 0 && !steps_.empty() && std::holds_alternative<int>(steps_.front())) {
        sig = std::get<int>(steps_.front());
        steps_.pop_front();
    }
    if (sig != 0) ++signalsTaken_;
    return sig;
}

void ScriptedMachine::runShell() {
    if (utility_) ADD_FAILURE() << "a utility ran the shell";
    ++shellRuns;
    if (shell) shell(*this);
}

std::string ScriptedMachine::row(int r) const {
    std::string text = pcScreen.rowText(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Both ends count: rows(1, 3) gives three rows, and from above to gives none.
std::vector<std::string> ScriptedMachine::rows(int from, int to) const {
    std::vector<std::string> out;
    for (int r = from; r <= to; ++r) out.push_back(row(r));
    return out;
}

}  // namespace vantrell::testing
