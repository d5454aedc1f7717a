#pragma once
#include <string>

namespace vantrell::start {

// `vantrell --help` and `vantrell --version`: asked for alone, they print
// their text and end without touching the screen, a line or any file.
// With anything else beside them they are a command tail like any other.
enum class Information { None, Help, Version };

Information informationAskedFor(int argc, const char* const* argv);

// What --help or --version prints, each line ended by LF.
std::string informationText(Information what);

}  // namespace vantrell::start
