#pragma once
// The one place an errno value becomes one of the door's error numbers.

namespace vantrell::platform {

// Maps an errno value to the nearest platform error number. `pathHasMissingDir`
// turns ENOENT into 76 (path not found) instead of 53 (file not found).
int errorNumberFromErrno(int err, bool pathHasMissingDir = false);

}  // namespace vantrell::platform
