#pragma once
#include <string>

namespace vantrell {

// Reads the caller-information file into dropFileLines and takes the caller's name.
void readDropFile();

// The path to open for a caller-information file: the path as written, or,
// when that exact name is missing, a file of the same name in another letter
// case in the same directory (boards write DOOR.SYS or door.sys).
std::string resolveDropFilePath(const std::string& path);

}  // namespace vantrell
