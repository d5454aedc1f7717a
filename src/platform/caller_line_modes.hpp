#pragma once
// The termios modes a tty takes on as the caller's line.
#include "model/serial_settings.hpp"

struct termios;

namespace vantrell::platform {

// Turns `line` into the caller-line mode for `settings`: raw bytes both ways,
// no flow control, local mode (we watch DCD ourselves), HUPCL off, reads that
// never wait, and input errors marked (PARMRK) so they can be reported.
// Throws RunTimeError{kIllegalFunctionCall} for a speed, data size, stop bits or parity the line
// cannot do, {64} for mark/space parity where the system lacks it.
void configureCallerLine(termios& line, const model::SerialSettings& settings);

}  // namespace vantrell::platform
