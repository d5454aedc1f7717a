#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "serial_port.hpp"
#include "serial_settings.hpp"

struct termios;

namespace vantrell::platform {

// Opens a tty device or pty slave as the caller's line, raw 8-bit, without
// making it our controlling terminal and without ever dropping DTR on close.
// Throws RunTimeError: 68 when the device is missing, not a tty or has no
// hardware behind it, 70 when access is denied, 5 for settings the line
// cannot do.
std::unique_ptr<SerialPort> openTtySerialPort(const std::string& device,
                                              const SerialSettings& settings);

// Turns `line` into the caller-line mode for `settings`: raw bytes both ways,
// no flow control, local mode (we watch DCD ourselves), HUPCL off, reads that
// never wait, and input errors marked (PARMRK) so they can be reported.
// Throws RunTimeError{5} for a speed, data size, stop bits or parity the line
// cannot do, {64} for mark/space parity where the system lacks it.
void configureCallerLine(termios& line, const SerialSettings& settings);

// Undoes PARMRK marking in received input: "\xFF\xFF" is a data 0xFF, and
// "\xFF\x00" x marks byte x as received with a parity or framing error (x 0
// is a break); the marked byte is dropped. A mark may be split across reads.
class ParityMarkDecoder {
public:
    // Appends the data bytes of `raw` to `out`; true when `raw` completed at
    // least one error mark.
    bool decode(std::string_view raw, std::deque<std::uint8_t>& out);

private:
    enum class State { kData, kAfterEscape, kAfterEscapeZero };
    State state_ = State::kData;
};

// Waits until `fd` has handed its queued output to the far side, or until
// the line has taken nothing for `limit`, then discards whatever is still
// queued: a slow modem is waited for, a caller who stopped reading cannot
// hold the door up at exit. Returns at once for descriptors
// that keep no output queue (pipes).
void drainOutputBounded(int fd, std::chrono::milliseconds limit);

}  // namespace vantrell::platform
