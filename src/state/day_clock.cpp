#include "state/day_clock.hpp"

#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"

namespace vantrell::state {

namespace steps = runtime::steps;

float secondsOfDay() {
    // One reading: three separate readings could join an old hour to a new
    // minute at the turn of an hour.
    const runtime::ClockReading now = steps::clock();
    auto& run = runtime::session().run;
    if (!run.dayOriginKnown) {
        run.dayOrigin = now.epochSeconds - (now.hour * 3600LL + now.minute * 60LL + now.second);
        run.dayOriginKnown = true;
    }
    return static_cast<float>(static_cast<double>(now.epochSeconds - run.dayOrigin));
}

}  // namespace vantrell::state
