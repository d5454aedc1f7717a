#include "supervise/call_clock.hpp"

#include <cmath>
#include <string>

#include "model/basic_number.hpp"
#include "runtime/services.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "supervise/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"
#include "term/number_text.hpp"

namespace vantrell::supervise {

using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::state;
using term::checkInputDeadline;
using term::numberText;
using term::writeInColour;
using term::writeOut;

namespace steps = runtime::steps;

float secondsOfDay() {
    // One reading: three separate readings could join an old hour to a new
    // minute at the turn of an hour.
    const runtime::ClockReading now = steps::clock();
    DoorState& s = state();
    if (!s.dayOriginKnown) {
        s.dayOrigin = now.epochSeconds - (now.hour * 3600LL + now.minute * 60LL + now.second);
        s.dayOriginKnown = true;
    }
    return static_cast<float>(static_cast<double>(now.epochSeconds - s.dayOrigin));
}

double callerMinutes() {
    const DoorState& s = state();
    const int line = s.door32File ? state::door32::kMinutesLine : s.config.bbsVersion == "3" ? 19 : 5;
    return model::basicValue(s.dropFileLines[line]);
}

void startCallClock() {
    DoorState& s = state();
    s.callStart = secondsOfDay();
    const double minutes = callerMinutes();
    s.callEnd = static_cast<float>(static_cast<double>(s.callStart) + (minutes - 1.0) * 60.0);
    s.callClockStarted = true;
    // A caller who stopped reading holds the door inside a send: the checks
    // that would follow it run while it waits, so a hang-up, the time limit
    // or the inactivity limit still ends the call.
    steps::onStalledSend([] {
        checkCarrier();
        checkTimeLimit();
        checkInputDeadline();
    });
}

void checkTimeLimit() {
    DoorState& s = state();
    // Before the call clock runs (a failure during start-up) there is no
    // limit to check: the error trap's lines are shown in full.
    if (!s.callClockStarted) return;
    const float now = secondsOfDay();
    if (!(now > s.callEnd)) return;
    // The caller's time is up: a caller who stopped reading cannot hold the call.
    steps::limitBlockedSends(kStalledLineGraceMillis);
    writeInColour(12);
    steps::writeScreen("TIME LIMIT EXCEEDED!", true);
    if (remoteActive()) steps::send("TIME LIMIT EXCEEDED!\r");
    exitToBbs(true);
}

void warnTimeLeft() {
    DoorState& s = state();
    if (!s.callClockStarted) return;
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
    writeOut();
}

}  // namespace vantrell::supervise
