#pragma once
// The two ways control leaves an operation abnormally.
//
// RunTimeError carries the platform's error number (the numbers a door run can
// meet are listed with the error trap). ProcessExit ends the process with a
// status; only main() and the test harness catch it.
namespace vantrell::platform {

struct RunTimeError {
    int number;
};

struct ProcessExit {
    int status;
};

// Maps an errno value to the nearest platform error number. `pathHasMissingDir`
// turns ENOENT into 76 (path not found) instead of 53 (file not found).
int errorNumberFromErrno(int err, bool pathHasMissingDir = false);

}  // namespace vantrell::platform
