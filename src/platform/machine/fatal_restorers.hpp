#pragma once

namespace vantrell::platform {

// The signal handlers of a door or console run, with what a fatal signal
// puts back before the process ends: the caller's line modes, the sysop's
// terminal, then the console's socket.
void installSignalHandlersThatRestore();

}  // namespace vantrell::platform
