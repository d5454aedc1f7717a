#pragma once
#include <string>
#include <vector>

namespace vantrell::testing {

// What a caller receives from a whole door run up to the ENTER prompt.
std::string doorOpeningBytes(const std::vector<std::string>& announcement);

// What follows the caller's ENTER: the line end and the closing banner.
std::string doorClosingBytes();

}  // namespace vantrell::testing
