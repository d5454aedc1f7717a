#pragma once
// The caller's line as the door uses it. Each call is a step of the door
// (runtime/steps.hpp): it passes a step boundary first, and a send that
// waits for the line passes one at each look, so hot keys and the stall
// check run while a caller who stopped reading holds it up.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/serial_settings.hpp"
#include "runtime/serial_port.hpp"

namespace vantrell::runtime::steps {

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

// Room to fill directly in the line's send buffer, in the step an output
// operation has already passed, for the common case: the line holds all of
// it without a write (so its modem lines cannot change in between as far as
// the kernel can tell), no earlier send is waiting for it, and one look at
// the register at `statusAddress` finds every bit of `mustBeUp` set and
// every line the open text makes a send wait for. `bytes` is what the
// operation needs; with `linesApart` the line's CTS must be always on too
// (no modem lines to drop it between the lines that follow), and any room
// will do. The room comes with the register as that look found it.
// Otherwise the result is nullopt, with nothing sent: nothing is looked at
// when the room is too small, and the operation takes its piece-by-piece path.
struct RoomAtOnce {
    std::span<char> room;
    std::uint8_t status;
};
std::optional<RoomAtOnce> roomAtOnce(int statusAddress, std::uint8_t mustBeUp, std::size_t bytes, bool linesApart);
// Sends the `bytes` put at the start of that room; with `lookAfter`, the
// register as it reads after them, for a check that follows the sends.
std::optional<std::uint8_t> filledAtOnce(std::size_t bytes, bool lookAfter);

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

// Modem registers by whole I/O port address (model::portAddress): base+4 is the modem control register
// and base+6 the modem status register of the caller's line; any other
// address reads 0 and ignores writes.
std::uint8_t readRegister(int address);
void writeRegister(int address, std::uint8_t value);

namespace detail {
// The line opened last, closed or not; nullptr before the first open.
SerialPort* line();
}  // namespace detail

}  // namespace vantrell::runtime::steps
