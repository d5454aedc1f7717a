#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/hot_key_engine.hpp"
#include "runtime/machine.hpp"

// The machine's services as the door uses them. Every operation first passes
// a step boundary: pending key presses are taken from the terminal and the
// handlers of trapped hot keys run there, so a handler can break in between
// any two steps of whatever the door is doing.
namespace vantrell::runtime::steps {

void install(Machine* machine);
Machine& machine();
HotKeyEngine& hotKeys();

namespace detail {
// Boundaries that go by before the next look (see Machine::boundaryStride).
extern int boundariesToSkip;
void lookAtBoundary();
}  // namespace detail

// Takes key presses, acts on a termination signal and runs hot-key handlers.
// Inline: long output passes a boundary at every operation, and most of them
// only count down to the next look.
inline void stepBoundary() {
    if (detail::boundariesToSkip > 0) {
        --detail::boundariesToSkip;
        return;
    }
    detail::lookAtBoundary();
}

// Called at a step boundary when SIGHUP, SIGTERM or SIGINT arrived.
void onTerminationSignal(std::function<void(int)> handler);

// Screen
void clearScreen();
void setColours(int fg, int bg);
void setWindow(int top, int bottom);
void placeCursor(int row, int column, int visible = -1);
int cursorRow();
int cursorColumn();
// The text is read after the step boundary: a handler that ran there and
// changed the door state the text lives in is seen, as in any later step.
void writeScreen(const std::string& text, bool lineEnd);
void moveToColumn(int column);

// Keyboard: the next key text, "" when none. Never waits.
std::string readKey();

// Serial line
void openSerial(const model::SerialSettings& settings);
bool serialOpen();
// Sends bytes unchanged, waiting (at step boundaries) only while the line
// takes no more. First waits for the modem lines the open text names (CS,
// DS, CD) as long as it gives; one that stays off is RunTimeError{kDeviceTimeout}.
void send(const std::string& bytes);
// Sends `bytes` and then `end` as one send (a line and its line end), without
// building the joined text first.
void send(std::string_view bytes, std::string_view end);
std::size_t bytesWaiting();

// The sends of one output operation in the step it has already passed, for
// the common case: the line holds every piece in its send buffer at once,
// without a write (so its modem lines cannot change between the pieces as far
// as the kernel can tell), no earlier send is waiting for it, and one look at
// the register at `statusAddress` finds every bit of `mustBeUp` set and every
// line the open text makes a send wait for. The pieces then go in, in order,
// and the register is returned as that look found it or, with `lookAfter`,
// as it reads after the pieces went in, for a check that follows the sends.
// Otherwise nothing is looked at or sent when the line cannot hold the
// pieces, nothing is sent when the look finds a line down, and the result is
// nullopt: the operation then takes its piece-by-piece path.
std::optional<std::uint8_t> sendAtOnce(double statusAddress, std::uint8_t mustBeUp,
                                       std::initializer_list<std::string_view> pieces, bool lookAfter);

// Runs `check` while a send waits for a line that takes nothing (a caller
// who stopped reading), so a hang-up or a limit that passes meanwhile is
// acted on. Not run inside itself, nor once sends are limited (the way out).
// Whatever it sends goes out after the rest of the waiting send.
void onStalledSend(std::function<void()> check);
// How many sends wait for the line now, one inside another (a handler's
// send made while another waited); 0 when none does.
int stalledSends();

// From now on, a send that the line does not take gives up (dropping the
// rest) once `millis` have passed: on the way out, a caller who stopped
// reading must not keep the door from ending.
void limitBlockedSends(int millis);
std::uint8_t takeByte();
void closeSerial();

// Modem registers by I/O port address: base+4 is the modem control register
// and base+6 the modem status register of the caller's line; any other
// address reads 0 and ignores writes.
std::uint8_t readRegister(double address);
void writeRegister(double address, std::uint8_t value);

ClockReading clock();

// Blocks until a local key (or, with includeLine, a caller byte) arrives or
// maxMillis pass, drawing the screen first. Used by loops that found nothing
// to do in a round.
void waitForInput(int maxMillis, bool includeLine = true);

// True when the command shell can run (a sysop's terminal is there).
bool shellAvailable();

// Runs the command shell; no hot key is recognised while it runs.
void runShell();

// Leaves the line and the terminal as they must be when the process ends.
void finishProcess();

// Drops the machine, the line and the hot keys (tests).
void reset();

}  // namespace vantrell::runtime::steps
