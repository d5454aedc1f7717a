#include "term/dual_output.hpp"

#include <string>

#include "platform/services.hpp"
#include "start/door_state.hpp"
#include "supervise/call_clock.hpp"
#include "supervise/carrier.hpp"

namespace vantrell {

namespace sys = platform::sys;

void writeOut() {
    DoorState& s = state();
    if (s.noNewline == 1) {
        s.noNewline = 0;
        sys::writeScreen(s.outText, false);
        if (remoteActive()) {
            waitClearToSend();
            sys::send(s.remoteColour);
            s.remoteColour.clear();
            waitClearToSend();
            sys::send(s.outText);
            checkCarrier();
        }
    } else {
        sys::writeScreen(s.outText, true);
        if (remoteActive()) {
            waitClearToSend();
            sys::send(s.remoteColour);
            s.remoteColour.clear();
            waitClearToSend();
            sys::send(s.outText + "\r");
            waitClearToSend();
            sys::send(s.lfText);
            checkCarrier();
        }
    }
    checkTimeLimit();
    warnTimeLeft();
    s.outText.clear();
    s.noNewline = 0;
}

void writeInColour(int n) {
    DoorState& s = state();
    sys::setColours(n, 0);
    s.remoteColour = s.ansiColourTable.at(static_cast<std::size_t>(n));
    emitPending();
}

void emitPending() {
    DoorState& s = state();
    sys::writeScreen(s.outText, false);
    checkCarrier();
    if (s.localMode == 0 && sys::serialOpen()) {
        waitClearToSend();
        sys::send(s.remoteColour);
        waitClearToSend();
        sys::send(s.outText);
    }
    s.outText.clear();
    s.remoteColour.clear();
}

void buildColourTable() {
    // Intensity, then 30 + the ANSI number of the PC colour (PC 0..7 are
    // black, blue, green, cyan, red, magenta, brown, white), on black.
    static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const std::string escape(1, '\x1b');
    DoorState& s = state();
    for (int n = 1; n <= 15; ++n) {
        const int intensity = n >= 8 ? 1 : 0;
        s.ansiColourTable[static_cast<std::size_t>(n)] = escape + "[" + std::to_string(intensity) + ";" +
                                                         std::to_string(30 + kAnsiOfPc[n % 8]) + ";40m";
    }
}

}  // namespace vantrell
