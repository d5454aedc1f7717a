#include "supervise/call_clock.hpp"

#include <cmath>
#include <string>

#include "model/basic_number.hpp"
#include "model/number_text.hpp"
#include "model/pc_colours.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"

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
using term::checkTimeLimit;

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
    // From now on every line the door writes is checked against the clock.
    runtime::session().run.callClockStarted = true;
    // A caller who stopped reading holds the door inside a send: the checks
    // that would follow it run while it waits, so a hang-up, the time limit
    // or the inactivity limit still ends the call.
    steps::onStalledSend([] {
        checkCarrier();
        checkTimeLimit();
        checkInputDeadline();
    });
}

}  // namespace vantrell::supervise
