#include "state/day_clock.hpp"

#include "runtime/steps.hpp"
#include "state/door_state.hpp"

namespace vantrell::state {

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

}  // namespace vantrell::state
