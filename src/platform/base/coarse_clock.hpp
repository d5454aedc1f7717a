#pragma once
#include <cstdint>

namespace vantrell::platform {

// Milliseconds on a steady clock of a few milliseconds' grain. It is read at
// step boundaries and for every modem status, where it must cost next to
// nothing; the grain is plenty for throttling and the escape-key timeout.
std::int64_t coarseMillis();

}  // namespace vantrell::platform
