#pragma once

namespace vantrell::setupfiles {

// Reads the caller-information file into dropFileLines and takes the caller's name.
void readDropFile();

}  // namespace vantrell::setupfiles
