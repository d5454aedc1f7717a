#pragma once
#include <memory>

#include "runtime/serial_port.hpp"

namespace vantrell::platform {

// Uses the descriptors a board handed over (a socket, pipes or a terminal) as
// the caller's line. Both are made non-blocking and a terminal on `inFd` is
// put in raw 8-bit mode; finish() restores both. The descriptors stay open:
// they belong to the process. DCD is on while the caller's side is open;
// CTS and DSR are always on. Throws RunTimeError when a descriptor is bad.
std::unique_ptr<runtime::SerialPort> openStdioSerialPort(int inFd = 0, int outFd = 1);

}  // namespace vantrell::platform
