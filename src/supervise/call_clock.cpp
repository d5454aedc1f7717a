#include "supervise/call_clock.hpp"

#include <cmath>
#include <string>

#include "platform/basic_number.hpp"
#include "platform/services.hpp"
#include "start/door_state.hpp"
#include "start/exit.hpp"
#include "supervise/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"
#include "term/number_text.hpp"

namespace vantrell {

namespace sys = platform::sys;

float secondsOfDay() {
    // One reading: three separate readings could join an old hour to a new
    // minute at the turn of an hour.
    const platform::ClockReading now = sys::clock();
    DoorState& s = state();
    if (!s.dayOriginKnown) {
        s.dayOrigin = now.epochSeconds - (now.hour * 3600LL + now.minute * 60LL + now.second);
        s.dayOriginKnown = true;
    }
    return static_cast<float>(static_cast<double>(now.epochSeconds - s.dayOrigin));
}

double callerMinutes() {
    const DoorState& s = state();
    const int line = s.config.bbsVersion == "3" ? 19 : 5;
    return platform::basicValue(s.dropFileLines[line]);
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
    sys::onStalledSend([] {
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
    sys::limitBlockedSends(kStalledLineGraceMillis);
    writeInColour(12);
    sys::writeScreen("TIME LIMIT EXCEEDED!", true);
    if (remoteActive()) sys::send("TIME LIMIT EXCEEDED!\r");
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
    sys::writeScreen(warning, true);
    s.lastWarnedMinutes = minutesLeft;
    waitClearToSend();
    if (remoteActive()) sys::send(warning + s.lfText);
    waitClearToSend();
    if (remoteActive()) sys::send("\a");
    writeOut();
}

}  // namespace vantrell
