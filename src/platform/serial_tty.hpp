#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "model/parity_marks.hpp"
#include "model/serial_settings.hpp"
#include "runtime/serial_port.hpp"

struct termios;

namespace vantrell::platform {

// Opens a tty device or pty slave as the caller's line, raw 8-bit, without
// making it our controlling terminal and without ever dropping DTR on close.
// Throws RunTimeError: 68 when the device is missing, not a tty or has no
// hardware behind it, 70 when access is denied, 5 for settings the line
// cannot do.
std::unique_ptr<runtime::SerialPort> openTtySerialPort(const std::string& device,
                                              const model::SerialSettings& settings);

// Turns `line` into the caller-line mode for `settings`: raw bytes both ways,
// no flow control, local mode (we watch DCD ourselves), HUPCL off, reads that
// never wait, and input errors marked (PARMRK) so they can be reported.
// Throws RunTimeError{kIllegalFunctionCall} for a speed, data size, stop bits or parity the line
// cannot do, {64} for mark/space parity where the system lacks it.
void configureCallerLine(termios& line, const model::SerialSettings& settings);

// Waits until `fd` has handed its queued output to the far side, or until
// the line has taken nothing for `limit`, then discards whatever is still
// queued: a slow modem is waited for, a caller who stopped reading cannot
// hold the door up at exit. Returns at once for descriptors
// that keep no output queue (pipes).
void drainOutputBounded(int fd, std::chrono::milliseconds limit);

}  // namespace vantrell::platform
