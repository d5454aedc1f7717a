/*
 * Relays typing between sysop and caller a character at a time, showing each on the local screen
 * and sending it down the line. The loop takes a waiting caller byte before it looks at the
 * sysop's keyboard, and collects the current word so that wrap() can move it to the next line.
 * Around the loop, the time left and the text in progress are saved and put back.
 */
#include "hotkeys/chat.hpp"

#include <string>

#include "model/pc_colours.hpp"
#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "state/door_state.hpp"
#include "term/carrier.hpp"
#include "term/dual_output.hpp"

namespace vantrell::hotkeys {

using model::PcColour;
using state::DoorState;
using state::secondsOfDay;
using state::state;
using term::checkCarrier;
using term::waitClearToSend;
using term::Ending;
using term::write;

namespace steps = runtime::steps;

namespace {

constexpr int kWrapAfterColumn = 72;
constexpr std::size_t kCarriedWordLimit = 12;
constexpr float kInputSecondsAfterChat = 240.0f;
constexpr PcColour kCallerColour = PcColour::LightRed;
constexpr PcColour kSysopColour = PcColour::LightBlue;

void blankLine() { write(""); }

// Breaks the line at the right margin, carrying a short word over.
void wrap(std::string& word) {
    DoorState& s = state();
    // A word of 11 characters or fewer is erased on both sides and typed again on the next line:
    // for "hello" that is five erasures, then CR, LF and the word. A longer one stays split at the
    // margin.
    if (word.size() < kCarriedWordLimit) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            steps::writeScreen(s.localErase, false);
            steps::send(s.remoteErase);
        }
        steps::writeScreen("", true);
        steps::writeScreen(word, false);
        steps::send(s.crText + s.lfText + word);
    } else {
        word.clear();
        steps::writeScreen("", true);
        steps::send(s.crText + s.lfText);
    }
    word.clear();
}

}  // namespace

void chatMode() {
    DoorState& s = state();
    std::string word;
    // The call clock stands still during the chat: with callEnd at 36000 and the chat begun at
    // 35400, 600 seconds are left, and a chat ended at 36300 moves callEnd to 36900.
    const float frozenSeconds = s.callEnd - secondsOfDay();
    const std::string savedText = s.outText;
    s.noNewline = state::kEndLine;
    blankLine();
    blankLine();
    write("Sysop CHAT active...", PcColour::LightGreen);
    steps::setColours(PcColour::White, PcColour::Black);
    steps::writeScreen("Sysop, press F8 to exit.", true);
    blankLine();
    steps::setColours(PcColour::Yellow, PcColour::Black);
    steps::placeCursor(0, 0, 1);
    checkCarrier();

    for (;;) {
        std::string c;
        bool fromCaller = false;
        if (steps::bytesWaiting() > 0) {
            c = std::string(1, static_cast<char>(steps::takeByte()));
            fromCaller = true;
        } else {
            checkCarrier();
            c = steps::readKey();
        }
        word += c;
        if (c == " ") word.clear();
        if (!fromCaller) {
            if (c.empty()) {
                steps::waitForInput(1000);
                continue;
            }
            // Tested for the sysop's keys alone, so an ESC byte from the caller is relayed like
            // other characters and does not end the chat.
            if (c[0] == '\x1b') break;
        }
        if (c[0] == '\b') {
            steps::writeScreen(s.localErase, false);
            waitClearToSend();
            steps::send(s.remoteErase);
            if (!word.empty()) word.pop_back();
            continue;
        }
        // What the record holds goes first, in the colour of who typed.
        write(s.outText, fromCaller ? kCallerColour : kSysopColour, Ending::kPiece);
        steps::writeScreen(c, false);
        waitClearToSend();
        steps::send(c);
        waitClearToSend();
        if (c[0] == '\r') {
            steps::send(s.lfText);
            word.clear();
        }
        if (steps::cursorColumn() > kWrapAfterColumn) wrap(word);
    }

    word.clear();
    s.callEnd = secondsOfDay() + frozenSeconds;
    // Counted afresh, as the chat may have outlasted the old deadline.
    s.inputDeadline = secondsOfDay() + kInputSecondsAfterChat;
    blankLine();
    s.inputLine.clear();
    write("Sysop CHAT Deactivated.  Press <ENTER> to continue...", PcColour::LightGreen);
    write("");
    write(savedText);
}

}  // namespace vantrell::hotkeys
