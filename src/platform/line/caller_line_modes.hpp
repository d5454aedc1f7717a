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

// The caller's line as the door found it, kept process-wide so that a fatal
// signal gives it back as the normal way out does. `modesFd` is the tty whose
// `original` modes go back (-1: no tty); each of `flagFds` (-1: none) gets its
// file flags back. One line at a time; a later hold replaces the earlier one.
void holdCallerLine(int modesFd, const termios& original, const int (&flagFds)[2], const int (&flags)[2]);
// The line is being given back in the normal way: the emergency leaves it.
void releaseCallerLine();
// For a fatal signal handler: puts the held line's modes (never dropping DTR
// on the close that follows) and file flags back. Async-signal-safe; does
// nothing when no line is held.
void emergencyCallerLineRestore();

}  // namespace vantrell::platform
