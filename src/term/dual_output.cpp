#include "term/dual_output.hpp"

#include <string>

#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "term/carrier.hpp"

namespace vantrell::term {

using state::DoorState;
using state::state;

namespace steps = runtime::steps;

namespace {

// What writeOut runs after each line; none until the call clock starts.
void (*lineChecks)() = nullptr;

}  // namespace

void checkEachLineWith(void (*checks)()) { lineChecks = checks; }

// The remote half of each operation below tries sendClearAtOnce first: a
// whole line in the step its screen write passed, with one look at the modem
// lines. When that cannot be (CTS or the carrier down, the send buffer about
// to write), each piece waits for CTS and goes out on its own, as written out
// here.

void writeOut() {
    DoorState& s = state();
    if (s.noNewline == 1) {
        s.noNewline = 0;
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
    if (lineChecks) lineChecks();
    s.outText.clear();
    s.noNewline = 0;
}

void writeInColour(int n) {
    DoorState& s = state();
    steps::setColours(n, 0);
    s.remoteColour = s.ansiColourTable.at(static_cast<std::size_t>(n));
    emitPending();
}

void emitPending() {
    DoorState& s = state();
    steps::writeScreen(s.outText, false);
    if (!remoteActive() || !sendClearAtOnce({s.remoteColour, s.outText}, CarrierCheck::kBefore)) {
        checkCarrier();
        if (s.localMode == 0 && steps::serialOpen()) {
            waitClearToSend();
            steps::send(s.remoteColour);
            waitClearToSend();
            steps::send(s.outText);
        }
    }
    s.outText.clear();
    s.remoteColour.clear();
}

void writeLineInColour(std::string_view text, int n) {
    steps::stepBoundary();
    DoorState& s = state();
    // Only a line that starts on its own: a piece left pending or an open
    // line (noNewline) goes the long way.
    if (s.noNewline == 0 && s.outText.empty() && s.remoteColour.empty()) {
        const std::string& colour = s.ansiColourTable.at(static_cast<std::size_t>(n));
        const SentAtOnce sent = remoteActive() ? sendLineAtOnce({colour, text, "\r", s.lfText}) : SentAtOnce::kCarrierUp;
        if (sent != SentAtOnce::kNo) {
            steps::writeLineInStep(n, text);
            if (sent == SentAtOnce::kCarrierGone) carrierLost();
            if (lineChecks) lineChecks();
            return;
        }
    }
    s.outText.assign(text);
    writeInColour(n);
    writeOut();
}

void buildColourTable() {
    // Intensity, then 30 + the ANSI number of the PC colour (PC 0..7 are
    // black, blue, green, cyan, red, magenta, brown, white), on black.
    static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const std::string escape(1, '\x1b');
    DoorState& s = state();
    for (int n = 1; n <= 15; ++n) {
        const int intensity = n >= 8 ? 1 : 0;
        s.ansiColourTable[static_cast<std::size_t>(n)] =
            escape + "[" + std::to_string(intensity) + ";" + std::to_string(30 + kAnsiOfPc[n % 8]) + ";40m";
    }
}

}  // namespace vantrell::term
