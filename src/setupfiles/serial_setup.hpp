#pragma once
#include <string>

namespace vantrell::setupfiles {

// Finds the board's local marker, or fixes the register addresses, speeds and
// format, builds the colour table and opens the caller's line.
void setUpSerialLine();

// The caller's speed for a WILDCAT! 2.x speed code ("" for an unknown code).
std::string speedForCode(double code);

// The caller's speed for the codes other boards write past WILDCAT!'s: 6
// is 38400, 7 the speed `speedLine` gives; "" for any other code.
std::string speedForOtherBoardsCode(double code, const std::string& speedLine);

// The open text setUpSerialLine builds from the state it has filled in.
std::string buildOpenText();

}  // namespace vantrell::setupfiles
