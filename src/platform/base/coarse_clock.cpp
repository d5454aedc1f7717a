/*
 * Reads the kernel's coarse monotonic clock and folds seconds and nanoseconds into whole
 * milliseconds, rounding down.
 */
#include "platform/base/coarse_clock.hpp"

#include <time.h>

namespace vantrell::platform {

std::int64_t coarseMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace vantrell::platform
