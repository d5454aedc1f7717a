#include "supervise/call_clock.hpp"

#include <cmath>
#include <string>

#include "model/basic_number.hpp"
#include "model/number_text.hpp"
#include "model/pc_colours.hpp"
#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"
#include "runtime/door_session.hpp"

namespace vantrell::supervise {

using model::PcColour;
using model::numberText;
using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::secondsOfDay;
using state::state;
using term::checkCarrier;
using term::checkInputDeadline;
using term::remoteActive;
using term::waitClearToSend;
using term::Ending;
using term::write;

namespace steps = runtime::steps;

double callerMinutes() {
    const DoorState& s = state();
    const auto& run = runtime::session().run;
    const int line = run.door32File ? state::door32::kMinutesLine : s.config.bbsVersion == "3" ? 19 : 5;
    const double figure = model::basicValue(s.dropFileLines[line]);
    return run.door32File && run.door32SecondsLeft ? figure / 60.0 : figure;
}

void startCallClock() {
    DoorState& s = state();
    s.callStart = secondsOfDay();
    const double minutes = callerMinutes();
    s.callEnd = static_cast<float>(static_cast<double>(s.callStart) + (minutes - 1.0) * 60.0);
    runtime::session().run.callClockStarted = true;
    // The checks write through the output they check, so the output is
    // handed them rather than calling them itself.
    term::checkEachLineWith([] {
        // Both answer to the clock's second, the call's end and the minute
        // last warned of, which only they change: a line shown in the same
        // second as the last look, with the same end, would find the same.
        const float callEnd = state().callEnd;
        auto& run = runtime::session().run;
        const float now = secondsOfDay();
        if (run.lineChecksKnown && now == run.lineChecksSecond && callEnd == run.lineChecksCallEnd) return;
        checkTimeLimit();
        warnTimeLeft();
        run.lineChecksKnown = true;
        run.lineChecksSecond = now;
        run.lineChecksCallEnd = state().callEnd;
    });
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

}  // namespace vantrell::supervise
