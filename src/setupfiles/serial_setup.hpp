#pragma once
#include <string>

namespace vantrell::setupfiles {

// Finds the board's local marker, or fixes the register addresses, speeds and
// format, builds the colour table and opens the caller's line.
void setUpSerialLine();

// The caller's speed for a WILDCAT! 2.x speed code ("" for an unknown code).
std::string speedForCode(double code);

// The open text setUpSerialLine builds from the state it has filled in.
std::string buildOpenText();

}  // namespace vantrell::setupfiles
