#pragma once
#include <cmath>
#include <string>

namespace vantrell {

// A whole number as the door writes it: one leading blank when zero or
// positive, a minus sign when negative (" 29", " 0", "-1").
inline std::string numberText(double value) {
    const long long whole = std::llround(value);
    return whole < 0 ? std::to_string(whole) : " " + std::to_string(whole);
}

}  // namespace vantrell
