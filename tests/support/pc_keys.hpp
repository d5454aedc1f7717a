#pragma once
#include <cstdint>

#include "model/pc_key.hpp"

namespace vantrell::testing {

// PC key presses built from the door's own key names (model::scan and
// model::shift), so a test says which key it presses, not its number.

// An extended key: "\0" and its code, which is the scan code unless a
// modifier gives the key a code of its own (Ctrl-Up is 141, Ctrl-F8 101).
model::PcKey extendedKey(std::uint8_t scanCode, std::uint8_t shiftByte = 0, std::uint8_t ownCode = 0);
// Fn (n from 1 to 10) as the door sees it in any shift state.
model::PcKey functionKey(int n, std::uint8_t shiftByte = 0);
// The grey cursor keys: the extended flag and whatever else is held.
model::PcKey greyUp(std::uint8_t extraShift = 0);
model::PcKey greyDown(std::uint8_t extraShift = 0);
model::PcKey altD(std::uint8_t extraShift = 0);
// An ordinary letter with its scan code on a US keyboard.
model::PcKey letterKey(char letter, std::uint8_t shiftByte = 0);

}  // namespace vantrell::testing
