#pragma once
#include <cmath>
#include <string>

namespace vantrell::model {

// A whole number as the door writes it: one leading blank when zero or
// positive, a minus sign when negative (" 29", " 0", "-1").
// A value beyond what a whole number holds (an absurd figure from a file)
// is written as the nearest one it holds; NaN as 0.
inline std::string numberText(double value) {
    constexpr double kLimit = 9.2e18;  // just inside the range of long long
    if (std::isnan(value)) value = 0;
    const long long whole = std::llround(value < -kLimit ? -kLimit : value > kLimit ? kLimit : value);
    return whole < 0 ? std::to_string(whole) : " " + std::to_string(whole);
}

}  // namespace vantrell::model
