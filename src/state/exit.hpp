#pragma once

#include "model/timing.hpp"

namespace vantrell::state {

// Ends a door run: closes everything and raises DTR again so the modem keeps
// the caller. With restoreControl the other modem outputs are given back as
// they were during the run. Never returns.
[[noreturn]] void exitToBbs(bool restoreControl, int status = 0);

using model::timing::kStalledLineGraceMillis;

// What the caller reads last when the sysop or a failure ends the door early:
// « Closing the WILDCAT! Door and Returning to BBS -- Please Wait »
inline constexpr const char* kClosingBanner = "\xae Closing the WILDCAT! Door and Returning to BBS -- Please Wait \xaf";

// True once exitToBbs has begun; later termination signals are ignored.
bool exiting();

}  // namespace vantrell::state
