#pragma once
#include <memory>

#include "runtime/serial_port.hpp"

namespace vantrell::runtime {

// Wraps a caller line whose terminal speaks UTF-8, so that the door above it
// still speaks code page 437.
//
// Output: bytes 0..127 go out as they are (control codes and escape
// sequences act on the caller's terminal, so they are never the PC's
// symbols for them); bytes 128..255 go out as the UTF-8 of the glyph the PC
// shows for them. A character the line below took only part of counts as
// taken: its rest is held here and goes out before anything else.
//
// Input: UTF-8 from the caller comes in as code page 437; a character the
// code page's upper half has no byte for, and any malformed sequence, is
// '?'. A character split between two reads is joined.
//
// It sits under the door's send buffer, never above it: every send it takes
// is a write, so it reports no room without one.
std::unique_ptr<SerialPort> utf8CallerLine(std::unique_ptr<SerialPort> line);

}  // namespace vantrell::runtime
