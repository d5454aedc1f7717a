#pragma once

namespace vantrell::door {

// What a caller sees: title, announcement, ENTER prompt and closing banner.
// Ends the run through exitToBbs.
[[noreturn]] void runDoor();

// The maker board's credit line.
inline constexpr const char* kCreditLine = "The Q&Z BBS             (555) 555-0142";

}  // namespace vantrell::door
