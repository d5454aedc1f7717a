#include "term/line_input.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/basic_number.hpp"
#include "model/pc_colours.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/carrier.hpp"
#include "term/dual_output.hpp"

namespace vantrell::term {

using model::PcColour;
using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::secondsOfDay;
using state::state;

namespace steps = runtime::steps;

namespace {

const std::string kInactivityMinutes = "5";

bool& ownSend() { return runtime::session().output.readLineSending; }

struct OwnSend {
    bool was = ownSend();
    OwnSend() { ownSend() = true; }
    ~OwnSend() { ownSend() = was; }
};

[[noreturn]] void endForInactivity() {
    // A caller who stopped reading must not keep the message from ending the call.
    steps::limitBlockedSends(kStalledLineGraceMillis);
    ownSend() = false;
    write("No input in " + kInactivityMinutes + " minutes!  Returning to BBS.");
    exitToBbs(false);
}

// A round that found no key and no byte sleeps until something arrives or
// the inactivity deadline can have passed.
void idleUntil(float deadline) {
    const float now = secondsOfDay();
    const double seconds = std::max(0.0, static_cast<double>(deadline) - static_cast<double>(now) + 1.0);
    const int millis = static_cast<int>(std::min(seconds * 1000.0, 60000.0));
    steps::waitForInput(std::max(millis, 1));
}

void splitTypeAhead() {
    DoorState& s = state();
    const std::size_t semicolon = s.inputLine.find(';');
    if (semicolon == std::string::npos) return;
    s.typeAhead += s.inputLine.substr(semicolon + 1);
    s.inputLine.resize(semicolon);
    std::replace(s.typeAhead.begin(), s.typeAhead.end(), ';', '\r');
    s.typeAhead += '\r';
}

}  // namespace

void checkInputDeadline() {
    // Only the outermost waiting send can be readLine's: a handler's send
    // inside it is not (a chat does not count against the deadline).
    if (ownSend() && steps::stalledSends() == 1 && secondsOfDay() > state().inputDeadline) endForInactivity();
}

namespace {

// A caller's typed bytes that wait on the line already (a paste), from the
// first on: the characters among them are one key of many, so a burst costs
// an echo, a send and a carrier check rather than a round per byte. Stops
// after the first byte that is not a character (CR, an erase, a control),
// which comes back in `control`; what follows it stays on the line.
std::string takeTyped(std::size_t waiting, char& control) {
    std::string typed;
    typed.reserve(waiting);
    // A NUL comes back as no control at all: it is ignored as every control is.
    control = '\0';
    for (; waiting > 0; --waiting) {
        const auto c = static_cast<char>(steps::takeByte());
        if (static_cast<unsigned char>(c) < 32) {
            control = c;
            break;
        }
        typed += c;
    }
    return typed;
}

// Echoes typed characters and keeps what the line has room for (255).
void takeCharacters(const std::string& typed) {
    DoorState& s = state();
    steps::writeScreen(typed, false);
    if (remoteActive()) {
        waitClearToSend();
        const OwnSend own;
        steps::send(typed);
    }
    const std::size_t room = s.inputLine.size() > 254 ? 0 : 255 - s.inputLine.size();
    if (room == 0) return;
    const std::size_t kept = std::min(room, typed.size());
    s.inputLine.append(typed, 0, kept);
    s.outText = typed[kept - 1];
    s.noNewline = state::kStayOnLine;
    checkCarrier();
}

// What one key does to the line being read; true when it ends the line.
bool takeKey(const std::string& key) {
    DoorState& s = state();
    const auto first = static_cast<unsigned char>(key[0]);
    if (first == '\r') {
        s.noNewline = state::kEndLine;
        const OwnSend own;
        write("");
        return true;
    }
    if (first == '\b' || first == '\a') {
        if (s.inputLine.empty()) return false;
        s.inputLine.pop_back();
        steps::writeScreen(s.localErase, false);
        if (remoteActive()) {
            waitClearToSend();
            const OwnSend own;
            steps::send(s.remoteErase);
        }
        return false;
    }
    if (first >= 32) takeCharacters(key);
    return false;
}

}  // namespace

void readLine() {
    DoorState& s = state();
    write(s.outText, kSameColour, Ending::kOpenLine);
    s.inputLine.clear();
    s.inputDeadline = secondsOfDay() + static_cast<float>(model::basicValue(kInactivityMinutes) * 60.0);
    for (;;) {
        if (secondsOfDay() > s.inputDeadline) endForInactivity();
        std::string key;
        if (!s.typeAhead.empty()) {
            key = s.typeAhead.substr(0, 1);
            s.typeAhead.erase(0, 1);
        } else {
            checkCarrier();
            key = steps::readKey();
            if (key.empty() && s.localMode != state::kLocalRun && steps::serialOpen()) {
                if (const std::size_t waiting = steps::bytesWaiting(); waiting > 0) {
                    char control;
                    key = takeTyped(waiting, control);
                    if (!key.empty()) takeCharacters(key);
                    key = control == '\0' ? "" : std::string(1, control);
                    if (key.empty()) continue;
                }
            }
            if (key.empty()) {
                idleUntil(s.inputDeadline);
                continue;
            }
        }
        if (takeKey(key)) break;
    }
    splitTypeAhead();
    s.noNewline = state::kEndLine;
    s.outText.clear();
    s.remoteColour.clear();
}

void pressEnterPrompt() {
    write("Press [", PcColour::White, Ending::kPiece);
    write("ENTER", PcColour::LightGreen, Ending::kPiece);
    write("] to continue...", PcColour::White, Ending::kPiece);
    readLine();
}

}  // namespace vantrell::term
