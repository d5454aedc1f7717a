#pragma once

#include "model/timing.hpp"

namespace vantrell::state {

// Ends a door run: closes everything and raises DTR again so the modem keeps
// the caller. With restoreControl the other modem outputs are given back as
// they were during the run. Never returns.
[[noreturn]] void exitToBbs(bool restoreControl, int status = 0);

using model::timing::kStalledLineGraceMillis;

// True once exitToBbs has begun; later termination signals are ignored.
bool exiting();

}  // namespace vantrell::state
