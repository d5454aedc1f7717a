#pragma once
#include <cstdint>
#include <string>

namespace vantrell::model {

// Shift byte bits of a PC key press.
namespace shift {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kRightShift = 1;
inline constexpr std::uint8_t kLeftShift = 2;
inline constexpr std::uint8_t kCtrl = 4;
inline constexpr std::uint8_t kAlt = 8;
inline constexpr std::uint8_t kNumLock = 32;
inline constexpr std::uint8_t kCapsLock = 64;
inline constexpr std::uint8_t kExtended = 128;  // sent with the E0 prefix (grey keys)
}  // namespace shift

// One key press as the PC keyboard would report it.
//   text:  the key text read would give: one character for an ordinary key,
//          or "\0" followed by the scan code for an extended key.
//   scan:  the PC scan code of the key (59..68 for F1..F10, 72 cursor up, ...).
//   shift: the shift byte at the moment of the press.
struct PcKey {
    std::string text;
    std::uint8_t scan = 0;
    std::uint8_t shift = 0;

    bool operator==(const PcKey&) const = default;
};

// Scan codes the door cares about.
namespace scan {
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kF7 = 65;
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kD = 32;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kPgUp = 73;
inline constexpr std::uint8_t kPgDn = 81;
inline constexpr std::uint8_t kIns = 82;
inline constexpr std::uint8_t kDel = 83;
}  // namespace scan

// Alt-D, the sysop's key for a shell: Alt alone, or with Num Lock on, as the
// hot keys take it; with Shift or Ctrl as well it is no hot key.
inline bool isShellKey(const PcKey& key) {
    return key.scan == scan::kD && (key.shift & ~shift::kNumLock) == shift::kAlt;
}

}  // namespace vantrell::model
