#pragma once
// The console's way to a door: its vantrell.sock, reached only where the one
// listening may have the sysop's keys. Apart from the console's terminal, so
// that the page server, which reaches doors the same way, draws on none.
#include <string>

#include "runtime/console_system.hpp"

namespace vantrell::platform {

// Connects, without blocking, to the door socket at `socketPath` once the
// one listening there may have the sysop's keys (see the README's "Who may
// attach"); on Connected `socketOut` is the socket, the caller's to close.
runtime::ConsoleConnection connectToDoor(const std::string& socketPath, int& socketOut);

}  // namespace vantrell::platform
