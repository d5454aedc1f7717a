#pragma once

namespace vantrell {

// Reads the six configuration lines from the file named by commandLine.
void readConfig();

}  // namespace vantrell
