#pragma once
#include <string>
#include <vector>

namespace vantrell::platform {

// Runs `vantrell WEB`: replaces this process with vantrell-web, found beside
// the running door (a build directory) or in ../libexec/vantrell from it (an
// installed prefix), handing it `words`. Returns only when it cannot: 1,
// with the reason on standard error.
int runWebHelper(const std::vector<std::string>& words);

}  // namespace vantrell::platform
