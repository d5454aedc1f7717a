#pragma once

namespace vantrell::setupfiles {

// Reads the six configuration lines from the file named by commandLine.
void readConfig();

}  // namespace vantrell::setupfiles
