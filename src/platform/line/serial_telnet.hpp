#pragma once
#include <memory>

#include "runtime/serial_port.hpp"

namespace vantrell::platform {

// A caller's line that speaks telnet: the board's socket (or a launcher's
// descriptors) as the caller's line. At the start the door offers to echo
// and to suppress go-ahead (the caller's client then sends each key as it is
// typed and shows nothing itself) and asks for binary both ways, so
// code-page 437 bytes pass unchanged. Every byte 255 sent is doubled; the
// caller's option negotiation is answered or refused and never reaches the
// door as data; CR NUL and CR LF from the caller are one CR. A closed or
// reset connection is a lost carrier. CTS and DSR are always on.
//
// The descriptors stay open (they belong to the board) and get their file
// flags back at finish(). Throws RunTimeError{kBadFileNumber} when a
// descriptor is not open.
std::unique_ptr<runtime::SerialPort> openTelnetSerialPort(int inFd, int outFd);

// The same protocol over any line that moves bytes (the stdio line above);
// what openTelnetSerialPort builds, and makes its offer on.
std::unique_ptr<runtime::SerialPort> telnetOver(std::unique_ptr<runtime::SerialPort> line);

}  // namespace vantrell::platform
