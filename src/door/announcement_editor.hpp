#pragma once
#include <array>
#include <string>
#include <string_view>

#include "runtime/machine.hpp"

namespace vantrell::door {

// TEXT: the sysop types the ten lines of the announcement, which are saved
// as vantrell.txt in the current directory. Ends with ProcessExit: 0 when
// saved, 1 on a break, 2 when scripted input ran out, 3 when the save failed.
[[noreturn]] void runEditor(runtime::Machine& machine);

// The announcement file: each of the ten lines followed by CR LF.
inline constexpr int kAnnouncementLines = 10;
std::string formatAnnouncementFile(const std::array<std::string, kAnnouncementLines>& lines);

}  // namespace vantrell::door
