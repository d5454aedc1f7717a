#pragma once
#include <string_view>

#include "model/serial_settings.hpp"

namespace vantrell::model {

// Parses a serial open text: "COM1:" to "COM4:", then speed, parity, data
// bits and stop bits (each may be empty or left out), then options in any
// order (CS, DS, CD with an optional millisecond count; RS, BIN, ASC, LF, OP,
// RB n and TB n are accepted and ignored). An option ends the four leading
// fields early, so "COM1:2400,CS0" keeps the default parity, data and stop
// bits. Throws RunTimeError{kBadFileName} for any text it does not accept.
SerialSettings parseOpenText(std::string_view text);

// The part of an open text after "COMn:", for a line that is not one of the
// four ports (port 0). The same rules and errors as parseOpenText.
SerialSettings parseLineFields(std::string_view text);

}  // namespace vantrell::model
