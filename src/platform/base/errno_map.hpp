#pragma once
// The one place an errno value becomes one of the door's error numbers, and
// the one place that says which errno values mean the other side hung up.

#include "model/errors.hpp"

namespace vantrell::platform {

// Where the failing call was made; only a few errno values read differently.
enum class ErrnoContext {
    File,        // a file by its path
    MissingDir,  // a file whose directory is missing: ENOENT is 76, not 53
    DeviceOpen,  // opening the caller's device: no such device, or no access
};

// Maps an errno value to the nearest error number.
model::ErrorNumber errorNumberFromErrno(int err, ErrnoContext context = ErrnoContext::File);

// Whether a read or write that failed with `err` means the caller's side is
// gone rather than a fault of the line. A tty or pty reports a hang-up as EIO
// (the other side of a pty closed, or the tty was hung up), ENXIO or ENODEV
// (the device went away, e.g. a USB adapter pulled) and EPIPE; descriptors a
// board hands over may be a pipe or a socket, which add the socket's ways of
// saying the peer left (ECONNRESET, ENOTCONN, ESHUTDOWN, ECONNABORTED) or
// that the way to it is gone (ETIMEDOUT, EHOSTUNREACH, ENETDOWN,
// ENETUNREACH). A tty never
// reports those, so both backends share the one set.
bool isHangUpErrno(int err);

}  // namespace vantrell::platform
