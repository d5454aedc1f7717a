#pragma once
#include <memory>
#include <string>

#include "model/serial_settings.hpp"
#include "runtime/serial_port.hpp"

namespace vantrell::platform {

// Opens a tty device or pty slave as the caller's line, raw 8-bit, without
// making it our controlling terminal and without ever dropping DTR on close.
// Throws RunTimeError: 68 when the device is missing, not a tty or has no
// hardware behind it, 70 when access is denied, 5 for settings the line
// cannot do, 64 for a speed the port's hardware cannot run at.
std::unique_ptr<runtime::SerialPort> openTtySerialPort(const std::string& device,
                                                       const model::SerialSettings& settings);

// The same for a descriptor the board left open for the door (a DOOR32.SYS
// serial line). The board's descriptor stays open and gets its file flags
// back at the end. Throws RunTimeError{kBadFileNumber} when it is not open,
// {68} when it is no terminal.
std::unique_ptr<runtime::SerialPort> adoptTtySerialPort(int handle, const model::SerialSettings& settings);

}  // namespace vantrell::platform
