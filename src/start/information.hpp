#pragma once
#include <string>

namespace vantrell::start {

// `vantrell --help` (or -h) and `vantrell --version` (or -V): asked for
// alone, they print their text and end without touching the screen, a line
// or any file. Any other argument beginning with '-' is a person at a shell
// mistyping, never a board (no board passes such a configuration path): it
// gets the usage on standard error, again with nothing touched.
enum class Information { None, Help, Version, Misuse };

Information informationAskedFor(int argc, const char* const* argv);

// The exit status of a misused command line, as other command-line tools
// give it.
constexpr int kMisuseStatus = 2;

// What --help or --version prints, each line ended by LF; for Misuse the
// usage, as --help prints it.
std::string informationText(Information what);

}  // namespace vantrell::start
