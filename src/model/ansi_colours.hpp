#pragma once
#include <array>
#include <cstddef>

namespace vantrell::model {

// The ANSI colour number (black, red, green, yellow, blue, magenta, cyan,
// white) of PC colour c % 8 (black, blue, green, cyan, red, magenta, brown,
// grey). The table is its own inverse: it also gives the PC colour of an
// ANSI number.
inline constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

inline int ansiOfPc(int colour) { return kAnsiOfPc[static_cast<std::size_t>(colour % 8)]; }

}  // namespace vantrell::model
