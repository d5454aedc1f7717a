#include "runtime/line_steps.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "model/errors.hpp"
#include "model/timing.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"

namespace vantrell::runtime::steps {

using model::RunTimeError;
using model::SerialSettings;
using detail::lookAtTheNextBoundary;
using detail::takeTerminationSignal;

namespace {

using model::timing::kStalledSendWaitMillis;

using LineState = DoorSession::Line;

LineState& state() { return session().line; }

// Output counts towards the next read of the keyboard (Machine::keyboardDue).
void sent(std::size_t bytes) { session().steps.bytesSinceKeyboard += static_cast<long>(bytes); }

SerialPort& openLine() {
    auto& s = state();
    if (!s.port || s.port->closed()) throw RunTimeError{model::kBadFileNumber};
    return *s.port;
}

// The modem lines the open text makes every send wait for.
std::uint8_t watchedLines() {
    const auto& s = state();
    return static_cast<std::uint8_t>((s.ctsWaitMillis > 0 ? msr::kCts : 0) | (s.dsrWaitMillis > 0 ? msr::kDsr : 0) |
                                     (s.cdWaitMillis > 0 ? msr::kDcd : 0));
}

// Waits for the modem lines the open text names, each for its time at most;
// one that does not come is a device timeout. On the way out nothing is
// raised, and no wait goes past the stalled-line limit.
void awaitModemLines(SerialPort& line) {
    auto& s = state();
    // Every send of a line passes here, and the lines are nearly always up:
    // one look at them all, and the clock only when one is down.
    const std::uint8_t watched = watchedLines();
    if (watched == 0 || (line.modemStatus() & watched) == watched) return;
    struct Watch {
        int millis;
        std::uint8_t bit;
    };
    for (const Watch watch :
         {Watch{s.ctsWaitMillis, msr::kCts}, Watch{s.dsrWaitMillis, msr::kDsr}, Watch{s.cdWaitMillis, msr::kDcd}}) {
        if (watch.millis <= 0) continue;
        const std::int64_t start = machine().steadyMillis();
        while ((line.modemStatus() & watch.bit) == 0) {
            const std::int64_t waited = machine().steadyMillis() - start;
            if (s.sendLimit && (waited >= watch.millis || machine().steadyMillis() >= s.sendDeadline)) return;
            if (waited >= watch.millis) throw RunTimeError{model::kDeviceTimeout};
            machine().wait(&line, true, static_cast<int>(std::min<std::int64_t>(watch.millis - waited, 50)));
            // A signal wakes every wait until it is taken: taken here, or
            // this wait would spin until the line's time runs out. Hot keys
            // wait for the send's own boundaries.
            takeTerminationSignal();
        }
    }
}

void runStallCheck() {
    auto& s = state();
    if (!s.stallCheck || s.inStallCheck || s.sendLimit) return;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{s.inStallCheck};
    s.inStallCheck = true;
    s.stallCheck();
}

// Sends `pending` while the line takes it, running step boundaries and the
// stall check while it does not.
void sendWhileStalled(std::string& pending) {
    auto& s = state();
    struct Publish {
        LineState& s;
        std::string* previous;
        ~Publish() {
            s.stalledRest = previous;
            --s.stalledSends;
        }
    } publish{s, s.stalledRest};
    s.stalledRest = &pending;
    ++s.stalledSends;
    while (!pending.empty()) {
        stepBoundary();
        if (pending.empty()) break;  // a handler's send took it over
        SerialPort& line = openLine();
        const std::size_t taken = line.trySend(pending);
        pending.erase(0, taken);
        if (pending.empty() || taken > 0) continue;
        if (s.sendLimit && machine().steadyMillis() >= s.sendDeadline) {
            pending.clear();
            return;
        }
        runStallCheck();
        if (pending.empty()) break;
        // Drawn as long output is, not at every wait: a caller's line that
        // is merely slower than the door (a pty takes some 10 KB at a time)
        // makes thousands of these waits, and a full redraw at each cost more
        // than the output. A line that stays full is drawn at the next look.
        machine().present(false);
        machine().wait(&line, true, kStalledSendWaitMillis);
        lookAtTheNextBoundary();
    }
}

}  // namespace

void openSerial(const SerialSettings& settings) {
    stepBoundary();
    auto& s = state();
    s.ctsWaitMillis = settings.ctsTimeoutMs;
    s.dsrWaitMillis = settings.dsrTimeoutMs;
    s.cdWaitMillis = settings.cdTimeoutMs;
    std::unique_ptr<SerialPort> line = machine().openSerial(settings);
    awaitModemLines(*line);
    s.port = std::move(line);
}

void onStalledSend(std::function<void()> check) { state().stallCheck = std::move(check); }

int stalledSends() { return state().stalledSends; }

bool serialOpen() {
    const auto& line = state().port;
    return line && !line->closed();
}

void send(const std::string& text) { send(text, {}); }

void send(std::string_view text, std::string_view end) {
    stepBoundary();
    auto& s = state();
    sent(text.size() + end.size());
    std::string pending;
    if (s.stalledRest && !s.stalledRest->empty()) {
        // An outer send waits for the line: its rest goes first.
        pending.swap(*s.stalledRest);
        pending.append(text).append(end);
    } else {
        SerialPort& line = openLine();
        if (text.empty() && end.empty()) return;
        awaitModemLines(line);
        const std::size_t first = line.trySend(text);
        if (first == text.size()) {
            const std::size_t second = end.empty() ? 0 : line.trySend(end);
            if (second == end.size()) return;
            pending.assign(end.substr(second));
        } else {
            // The rest is kept here: a handler run while the line is full may
            // change the door state the text lives in.
            pending.assign(text.substr(first)).append(end);
        }
    }
    sendWhileStalled(pending);
}

std::optional<RoomAtOnce> roomAtOnce(int statusAddress, std::uint8_t mustBeUp, std::size_t bytes, bool linesApart) {
    auto& s = state();
    SerialPort* const line = s.port.get();
    // A send waiting for the line has its rest to hand on first, which the
    // piece-by-piece path does.
    if (!line || line->closed() || s.stalledRest || registerOffset(statusAddress) != kModemStatusOffset) {
        return std::nullopt;
    }
    if (linesApart && line->hasModemLines()) return std::nullopt;
    const std::span<char> room = line->sendRoom();
    if (linesApart ? room.empty() : bytes > room.size()) return std::nullopt;
    const auto needed = static_cast<std::uint8_t>(mustBeUp | watchedLines());
    const std::uint8_t status = line->modemStatus();
    if ((status & needed) != needed) return std::nullopt;
    return RoomAtOnce{room, status};
}

std::optional<std::uint8_t> filledAtOnce(std::size_t bytes, bool lookAfter) {
    SerialPort& line = *state().port;
    line.sendFilled(bytes);
    sent(bytes);
    if (!lookAfter) return std::nullopt;
    return line.modemStatus();
}

std::size_t bytesWaiting() {
    stepBoundary();
    return openLine().bytesWaiting();
}

std::uint8_t takeByte() {
    stepBoundary();
    SerialPort& line = openLine();
    while (!line.byteReady()) {
        line.flush();
        machine().present(true);
        machine().wait(&line, false, 100);
        lookAtTheNextBoundary();
        stepBoundary();
    }
    return line.takeByte();
}

void limitBlockedSends(int millis) {
    auto& s = state();
    const std::int64_t deadline = machine().steadyMillis() + millis;
    if (!s.sendLimit || deadline < s.sendDeadline) s.sendDeadline = deadline;
    s.sendLimit = true;
}

void closeSerial() {
    stepBoundary();
    if (serialOpen()) state().port->close();
}

std::uint8_t readRegister(int address) {
    stepBoundary();
    auto& line = state().port;
    if (!line) return 0;
    switch (registerOffset(address)) {
        case kModemControlOffset: return line->modemControl();
        case kModemStatusOffset: return line->modemStatus();
        default: return 0;
    }
}

void writeRegister(int address, std::uint8_t value) {
    stepBoundary();
    auto& line = state().port;
    if (line && registerOffset(address) == kModemControlOffset) line->setModemControl(value);
}

SerialPort* detail::line() { return state().port.get(); }

}  // namespace vantrell::runtime::steps
