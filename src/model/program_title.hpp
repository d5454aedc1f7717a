#pragma once
#include <string_view>

namespace vantrell::model {

// The name and version the status bar shows between the caller's name and
// speed; `vantrell WEB` finds the end of the name by them.
inline constexpr std::string_view kProgramName = "Vantrell Door";
inline constexpr std::string_view kProgramVersion = "2.0";
inline constexpr std::string_view kProgramTitle = "Vantrell Door 2.0";
static_assert(kProgramTitle.size() == kProgramName.size() + 1 + kProgramVersion.size());

}  // namespace vantrell::model
