#pragma once

namespace vantrell::door {

// What a caller sees: title, announcement, ENTER prompt and closing banner.
// Ends the run through exitToBbs.
[[noreturn]] void runDoor();

// The maker board's credit line.
inline constexpr const char* kCreditLine = "The Q&Z BBS             (555) 555-0142";

// What the caller reads last when the sysop or a failure ends the door early:
// « Closing the WILDCAT! Door and Returning to BBS -- Please Wait »
inline constexpr const char* kClosingBanner = "\xae Closing the WILDCAT! Door and Returning to BBS -- Please Wait \xaf";

}  // namespace vantrell::door
