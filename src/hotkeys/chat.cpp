#include "hotkeys/chat.hpp"

#include <string>

#include "platform/services.hpp"
#include "start/door_state.hpp"
#include "supervise/call_clock.hpp"
#include "supervise/carrier.hpp"
#include "term/dual_output.hpp"

namespace vantrell {

namespace sys = platform::sys;

namespace {

constexpr int kWrapAfterColumn = 72;
constexpr std::size_t kCarriedWordLimit = 12;
constexpr float kInputSecondsAfterChat = 240.0f;
constexpr int kCallerColour = 12;
constexpr int kSysopColour = 9;

void blankLine() {
    state().outText.clear();
    writeOut();
}

// Breaks the line at the right margin, carrying a short word over.
void wrap(std::string& word) {
    DoorState& s = state();
    if (word.size() < kCarriedWordLimit) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            sys::writeScreen(s.localErase, false);
            sys::send(s.remoteErase);
        }
        sys::writeScreen("", true);
        sys::writeScreen(word, false);
        sys::send(s.crText + s.lfText + word);
    } else {
        word.clear();
        sys::writeScreen("", true);
        sys::send(s.crText + s.lfText);
    }
    word.clear();
}

}  // namespace

void chatMode() {
    DoorState& s = state();
    std::string word;
    const float frozenSeconds = s.callEnd - secondsOfDay();
    const std::string savedText = s.outText;
    s.noNewline = 0;
    blankLine();
    blankLine();
    s.outText = "Sysop CHAT active...";
    writeInColour(10);
    writeOut();
    sys::setColours(15, 0);
    sys::writeScreen("Sysop, press F8 to exit.", true);
    blankLine();
    sys::setColours(14, 0);
    sys::placeCursor(0, 0, 1);
    checkCarrier();

    for (;;) {
        std::string c;
        bool fromCaller = false;
        if (sys::bytesWaiting() > 0) {
            c = std::string(1, static_cast<char>(sys::takeByte()));
            fromCaller = true;
        } else {
            checkCarrier();
            c = sys::readKey();
        }
        word += c;
        if (c == " ") word.clear();
        if (!fromCaller) {
            if (c.empty()) {
                sys::waitForInput(1000);
                continue;
            }
            if (c[0] == '\x1b') break;
        }
        if (c[0] == '\b') {
            sys::writeScreen(s.localErase, false);
            waitClearToSend();
            sys::send(s.remoteErase);
            if (!word.empty()) word.pop_back();
            continue;
        }
        writeInColour(fromCaller ? kCallerColour : kSysopColour);
        sys::writeScreen(c, false);
        waitClearToSend();
        sys::send(c);
        waitClearToSend();
        if (c[0] == '\r') {
            sys::send(s.lfText);
            word.clear();
        }
        if (sys::cursorColumn() > kWrapAfterColumn) wrap(word);
    }

    word.clear();
    s.callEnd = secondsOfDay() + frozenSeconds;
    s.inputDeadline = secondsOfDay() + kInputSecondsAfterChat;
    blankLine();
    s.inputLine.clear();
    s.outText = "Sysop CHAT Deactivated.  Press <ENTER> to continue...";
    writeInColour(10);
    writeOut();
    writeOut();
    s.outText = savedText;
    writeOut();
}

}  // namespace vantrell
