#pragma once

namespace vantrell::state {

// Ends a door run: closes everything and raises DTR again so the modem keeps
// the caller. With restoreControl the other modem outputs are given back as
// they were during the run. Never returns.
[[noreturn]] void exitToBbs(bool restoreControl, int status = 0);

// How long the way out (F10, the time limit, the error trap) may wait for a
// caller who stopped reading before the rest of its output is dropped.
inline constexpr int kStalledLineGraceMillis = 2000;

// True once exitToBbs has begun; later termination signals are ignored.
bool exiting();

}  // namespace vantrell::state
