#pragma once
// The door's one wait: the sysop's keyboard, the termination signals, the
// caller's line (its input, room for held output, modem-line changes), the
// sysop's terminal taking drawn output, and the consoles, in one poll.
#include <cstdint>

#include "runtime/serial_port.hpp"

namespace vantrell::platform {

class ConsoleServer;

// The sysop's side of a wait.
class LocalWaits {
public:
    virtual ~LocalWaits() = default;
    // The keyboard's descriptor, or -1 for none.
    virtual int keyboardFd() const = 0;
    // Reads what the keyboard has; `revents` is what the poll reported.
    virtual void readKeyboard(short revents) = 0;
    // Where drawn output waits for the terminal to take it, or -1.
    virtual int drawingFd() const = 0;
    virtual void flushDrawing() = 0;
    // Milliseconds until a lone escape byte counts as the Esc key, or -1.
    virtual int millisUntilKeyTimeout(std::int64_t now) const = 0;
};

// Waits up to `maxMillis` for a key, a signal, a console's key, or the line:
// its input, or room for its held output when `outputOnly` (a wait for input
// sends held output as the line takes it, and sleeps on). Drawn output and
// the consoles' other business are served on the way without ending it.
void waitForEvents(LocalWaits& local, ConsoleServer* consoles, runtime::SerialPort* line, bool outputOnly,
                   int maxMillis);

}  // namespace vantrell::platform
