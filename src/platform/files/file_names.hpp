#pragma once
#include <string>

namespace vantrell::platform {

// `path` when it names an existing entry; otherwise the first entry of the
// same directory whose name equals the last component without regard to
// ASCII letter case; otherwise `path` unchanged (so opening it reports the
// missing file as usual).
std::string findCaseInsensitive(const std::string& path);

}  // namespace vantrell::platform
