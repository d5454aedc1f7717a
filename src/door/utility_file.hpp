#pragma once
#include <string>
#include <string_view>

#include "runtime/machine.hpp"

namespace vantrell::door {

// How both utilities save their file: replaced as a whole, so a failure
// leaves the old one as it was. On failure the error is reported on the
// machine, naming the utility and the file, and ProcessExit{3} is thrown.
void saveUtilityFile(runtime::Machine& machine, std::string_view utilityName, const std::string& fileName,
                     std::string_view contents);

}  // namespace vantrell::door
