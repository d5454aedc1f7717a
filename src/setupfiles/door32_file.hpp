#pragma once
#include <string>

#include "model/serial_settings.hpp"

namespace vantrell::setupfiles {

// True when `path` names a file called DOOR32.SYS, in any letter case: the
// caller-information file of the boards that hand the door a descriptor.
bool namesDoor32File(const std::string& path);

// setUpSerialLine for a DOOR32.SYS: the colour table and the caller's line,
// standard input/output for comm type 0, else the descriptor of line 2 (or
// the vantrell.ports DOOR32= line over either) at the speed of line 3, 8
// data bits.
void setUpDoor32Line();

// The settings of a line a board hands over: 8 data bits, no parity, at the
// speed config.lockSpeed holds. Without a speed a serial line can run at,
// the line has none (a socket or standard input/output only shows it), or
// RunTimeError{kBadFileName} when `speedNeeded`. Sets lineSettings.
model::SerialSettings boardLineSettings(bool speedNeeded);

}  // namespace vantrell::setupfiles
