#pragma once
#include <functional>

namespace vantrell::testing {

// Runs `operation` in a child process with 20 seconds and (where the build
// allows a limit) 1 GB of address space, so a reader that blocks or reads
// without bound fails the test instead of hanging it or the machine. Gives
// the error number of a RunTimeError the operation threw, what it returned
// when it threw none (0 to 254), or -1 when the child died or threw
// anything else.
int resultInBoundedChild(const std::function<int()>& operation);

}  // namespace vantrell::testing
