#include "term/dual_output.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <cstdint>
#include <span>
#include <string>

#include "model/ansi_colours.hpp"
#include "model/number_text.hpp"
#include "model/pc_colours.hpp"
#include "model/serial_settings.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/carrier.hpp"

namespace vantrell::term {

using model::PcColour;
using model::numberText;
using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::secondsOfDay;
using state::state;

namespace steps = runtime::steps;

namespace {

// Where the carrier check of a remote write comes: before its pieces (as in
// emitPending) or after them (as in writeOut).
enum class CarrierCheck { kBefore, kAfter };

// What a whole line's at-once send found: not sent, or sent with the look
// after it finding the carrier up or gone.
enum class SentAtOnce { kNo, kCarrierUp, kCarrierGone };

// What must be up before a send under one look: CTS while its waits hold, and
// the carrier when it is checked before.
std::uint8_t upBeforeSend(bool carrier) {
    const DoorState& s = state();
    // The waits for CTS let everything through once the trap has started or
    // the sysop sends the caller back.
    const bool ctsWaits = s.errorSeen == state::kNoErrorSeen && !runtime::session().run.sysopEndsCall;
    return static_cast<std::uint8_t>((ctsWaits ? runtime::msr::kCts : 0) | (carrier ? runtime::msr::kDcd : 0));
}

// The pieces under one look, if they can go so; the carrier must be up before
// them when `before`, and the status after them is returned when `after`.
std::optional<std::uint8_t> sendPiecesAtOnce(std::initializer_list<std::string_view> pieces, bool before, bool after) {
    const DoorState& s = state();
    if (s.localMode == state::kLocalRun) return std::nullopt;
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    const std::optional<steps::RoomAtOnce> room =
        steps::roomAtOnce(model::portAddress(s.msrAddress), upBeforeSend(before), total, false);
    if (!room) return std::nullopt;
    char* at = room->room.data();
    for (const std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    const std::optional<std::uint8_t> status = steps::filledAtOnce(total, after);
    return after ? *status : room->status;
}

// A remote write of several pieces in the step its operation has passed,
// when each wait for clear-to-send before them would return at once and the
// line holds them all without a write: the pieces are sent and the carrier
// is checked as checkCarrier would, at the place `carrier` names. False,
// with nothing sent and nothing ended, when the write must go piece by
// piece (CTS or the carrier down, the send buffer too full): the caller
// then makes each wait, send and check itself.
bool sendClearAtOnce(std::initializer_list<std::string_view> pieces, CarrierCheck carrier) {
    // A carrier found gone before the pieces is reported by the piece path.
    const bool after = carrier == CarrierCheck::kAfter;
    const std::optional<std::uint8_t> status = sendPiecesAtOnce(pieces, !after, after);
    if (!status) return false;
    if (after && *status < runtime::msr::kDcd) carrierLost();
    return true;
}

// The same for a whole line (a piece and its line end joined): the carrier
// must be up before the pieces, and the look after them is reported rather
// than acted on, so the screen's half of the step can come first.
SentAtOnce sendLineAtOnce(std::initializer_list<std::string_view> pieces) {
    const std::optional<std::uint8_t> status = sendPiecesAtOnce(pieces, true, true);
    if (!status) return SentAtOnce::kNo;
    return *status < runtime::msr::kDcd ? SentAtOnce::kCarrierGone : SentAtOnce::kCarrierUp;
}

// Room in the line's send buffer for whole lines written straight into it,
// under the look sendLineAtOnce makes before its pieces; empty when they must
// go another way. linesFilled(n) sends the n bytes put there and reports the
// look after them.
std::span<char> roomForLinesAtOnce() {
    const DoorState& s = state();
    if (s.localMode == state::kLocalRun) return {};
    const std::optional<steps::RoomAtOnce> room =
        steps::roomAtOnce(model::portAddress(s.msrAddress), upBeforeSend(true), 0, true);
    return room ? room->room : std::span<char>();
}

SentAtOnce linesFilled(std::size_t bytes) {
    return *steps::filledAtOnce(bytes, true) < runtime::msr::kDcd ? SentAtOnce::kCarrierGone : SentAtOnce::kCarrierUp;
}

// The checks after each line, once the call clock runs. Both answer to the
// clock's second, the call's end and the minute last warned of, which only
// they change: a line shown in the same second as the last look, with the
// same end, would find the same.
void runLineChecks() {
    auto& run = runtime::session().run;
    if (!run.callClockStarted) return;
    const float now = secondsOfDay();
    // Read after the clock: a handler run at its step may have moved the end.
    if (run.lineChecksKnown && now == run.lineChecksSecond && state().callEnd == run.lineChecksCallEnd) return;
    checkTimeLimit();
    warnTimeLeft();
    run.lineChecksKnown = true;
    run.lineChecksSecond = now;
    run.lineChecksCallEnd = state().callEnd;
}

// The remote half of each operation below tries sendClearAtOnce first: a
// whole line in the step its screen write passed, with one look at the modem
// lines. When that cannot be (CTS or the carrier down, the send buffer about
// to write), each piece waits for CTS and goes out on its own, as written out
// here.

// outText, with its line end unless `open` (or a pending noNewline), then
// the line checks.
void writeOut(bool open) {
    DoorState& s = state();
    if (open || s.noNewline == state::kStayOnLine) {
        s.noNewline = state::kEndLine;
        steps::writeScreen(s.outText, false);
        if (remoteActive()) {
            if (sendClearAtOnce({s.remoteColour, s.outText}, CarrierCheck::kAfter)) {
                s.remoteColour.clear();
            } else {
                waitClearToSend();
                steps::send(s.remoteColour);
                s.remoteColour.clear();
                waitClearToSend();
                steps::send(s.outText);
                checkCarrier();
            }
        }
    } else {
        steps::writeScreen(s.outText, true);
        if (remoteActive()) {
            if (sendClearAtOnce({s.remoteColour, s.outText, "\r", s.lfText}, CarrierCheck::kAfter)) {
                s.remoteColour.clear();
            } else {
                waitClearToSend();
                steps::send(s.remoteColour);
                s.remoteColour.clear();
                waitClearToSend();
                steps::send(s.outText, "\r");
                waitClearToSend();
                steps::send(s.lfText);
                checkCarrier();
            }
        }
    }
    runLineChecks();
    s.outText.clear();
    s.noNewline = state::kEndLine;
}

// outText in PC colour n (1..15) on both sides, without a line end and
// without the line checks.
void emitPending();
void writeInColour(int n) {
    DoorState& s = state();
    steps::setColours(n, PcColour::Black);
    s.remoteColour = s.ansiColourTable.at(static_cast<std::size_t>(n));
    emitPending();
}

// outText in the colour as it is (and a colour still to send), as
// writeInColour's second half.
void emitPending() {
    DoorState& s = state();
    steps::writeScreen(s.outText, false);
    if (!remoteActive() || !sendClearAtOnce({s.remoteColour, s.outText}, CarrierCheck::kBefore)) {
        checkCarrier();
        if (s.localMode == state::kCallerRun && steps::serialOpen()) {
            waitClearToSend();
            steps::send(s.remoteColour);
            waitClearToSend();
            steps::send(s.outText);
        }
    }
    s.outText.clear();
    s.remoteColour.clear();
}

// A whole line in PC colour n: what outText = text, writeInColour(n) and
// writeOut() give both sides, in one step with one look at the line when the
// line can take it all at once (a text shown line by line costs a copy to
// each side and no more), else by those three.
void lineInColour(std::string_view text, int n) {
    DoorState& s = state();
    // The text the record holds already is written the long way: a handler
    // at the step's boundary may change it under the view.
    if (text.data() == s.outText.data()) {
        writeInColour(n);
        writeOut(false);
        return;
    }
    steps::stepBoundary();
    // Only a line that starts on its own: a piece left pending or an open
    // line (noNewline) goes the long way.
    if (s.noNewline == state::kEndLine && s.outText.empty() && s.remoteColour.empty()) {
        const std::string& colour = s.ansiColourTable.at(static_cast<std::size_t>(n));
        const SentAtOnce sent =
            remoteActive() ? sendLineAtOnce({colour, text, "\r", s.lfText}) : SentAtOnce::kCarrierUp;
        if (sent != SentAtOnce::kNo) {
            // Not known to be plain: the screen looks at its bytes itself.
            const model::WholeLine line{text, false};
            steps::writeLinesInStep(n, std::span<const model::WholeLine>(&line, 1));
            if (sent == SentAtOnce::kCarrierGone) carrierLost();
            runLineChecks();
            return;
        }
    }
    s.outText.assign(text);
    writeInColour(n);
    writeOut(false);
}

}  // namespace

void write(std::string_view text, int colour, Ending ending) {
    DoorState& s = state();
    if (colour != kSameColour && ending == Ending::kLine) {
        lineInColour(text, colour);
        return;
    }
    // The record's own text is already where it goes.
    if (text.data() != s.outText.data()) s.outText.assign(text);
    if (colour != kSameColour) {
        writeInColour(colour);
        if (ending == Ending::kOpenLine) writeOut(true);
    } else if (ending == Ending::kPiece) {
        emitPending();
    } else {
        writeOut(ending == Ending::kOpenLine);
    }
}

bool write(const TakeWholeLines& take, int n) {
    steps::stepBoundary();
    DoorState& s = state();
    if (s.noNewline != state::kEndLine || !s.outText.empty() || !s.remoteColour.empty()) return false;
    const std::string& colour = s.ansiColourTable.at(static_cast<std::size_t>(n));
    auto& lines = runtime::session().output.lines;
    if (!remoteActive()) {
        const std::size_t count = take(lines, 0, SIZE_MAX);
        if (count == 0) return false;
        steps::writeLinesInStep(n, std::span<const model::WholeLine>(lines.data(), count));
        runLineChecks();
        return true;
    }
    // Each line is its colour, its text, CR and the line feed: written as
    // the colour once, then after each text the line end and the next
    // line's colour together, the last colour dropped at the end.
    std::array<char, 32> joint{};
    const std::size_t jointSize = 1 + s.lfText.size() + colour.size();
    if (jointSize > joint.size()) return false;
    joint[0] = '\r';
    std::memcpy(joint.data() + 1, s.lfText.data(), s.lfText.size());
    std::memcpy(joint.data() + 1 + s.lfText.size(), colour.data(), colour.size());
    const std::span<char> room = roomForLinesAtOnce();
    // Room for the first colour and for the whole joint copied past the end.
    if (room.size() <= colour.size() + joint.size()) return false;
    const std::size_t count = take(lines, jointSize, room.size() - colour.size() - joint.size());
    if (count == 0) return false;
    char* at = room.data();
    std::memcpy(at, colour.data(), colour.size());
    at += colour.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view text = lines[i].text;
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
        std::memcpy(at, joint.data(), joint.size());
        at += jointSize;
    }
    const auto used = static_cast<std::size_t>(at - room.data()) - colour.size();
    const SentAtOnce sent = linesFilled(used);
    steps::writeLinesInStep(n, std::span<const model::WholeLine>(lines.data(), count));
    if (sent == SentAtOnce::kCarrierGone) carrierLost();
    runLineChecks();
    return true;
}

void checkTimeLimit() {
    DoorState& s = state();
    // Before the call clock runs (a failure during start-up) there is no
    // limit to check: the error trap's lines are shown in full.
    if (!runtime::session().run.callClockStarted) return;
    const float now = secondsOfDay();
    if (!(now > s.callEnd)) return;
    // The caller's time is up: a caller who stopped reading cannot hold the call.
    steps::limitBlockedSends(kStalledLineGraceMillis);
    // What was being written goes on in red, the notice after it.
    write(s.outText, PcColour::LightRed, Ending::kPiece);
    steps::writeScreen("TIME LIMIT EXCEEDED!", true);
    if (remoteActive()) steps::send("TIME LIMIT EXCEEDED!\r");
    exitToBbs(true);
}

void warnTimeLeft() {
    DoorState& s = state();
    if (!runtime::session().run.callClockStarted) return;
    const float threshold = s.callEnd - 180.0f;
    const float now = secondsOfDay();
    if (!(now > threshold)) return;
    const float later = secondsOfDay();
    const float minutesLeft = std::floor((s.callEnd - later) / 60.0f);
    if (minutesLeft == s.lastWarnedMinutes) return;
    const std::string warning = "** You have" + numberText(minutesLeft) + " minutes remaining! **";
    steps::writeScreen(warning, true);
    s.lastWarnedMinutes = minutesLeft;
    waitClearToSend();
    if (remoteActive()) steps::send(warning + s.lfText);
    waitClearToSend();
    if (remoteActive()) steps::send("\a");
    write(s.outText);
}

void buildColourTable() {
    // Intensity, then 30 + the ANSI number of the PC colour (PC 0..7 are
    // black, blue, green, cyan, red, magenta, brown, white), on black.
    const std::string escape(1, '\x1b');
    DoorState& s = state();
    for (int n = 1; n <= 15; ++n) {
        const int intensity = n >= 8 ? 1 : 0;
        s.ansiColourTable[static_cast<std::size_t>(n)] =
            escape + "[" + std::to_string(intensity) + ";" + std::to_string(30 + model::ansiOfPc(n)) + ";40m";
    }
}

}  // namespace vantrell::term
