#pragma once
#include <string>

namespace vantrell::setupfiles {

// True when `path` names a file called DOOR32.SYS, in any letter case: the
// caller-information file of the boards that hand the door a descriptor.
bool namesDoor32File(const std::string& path);

// setUpSerialLine for a DOOR32.SYS: a local run for comm type 0; otherwise
// the colour table and the caller's line, the descriptor of line 2 (or the
// vantrell.ports DOOR32= line) at the speed of line 3, 8 data bits.
void setUpDoor32Line();

}  // namespace vantrell::setupfiles
