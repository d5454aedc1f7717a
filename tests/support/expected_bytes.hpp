#pragma once
#include <string>
#include <vector>

namespace vantrell::testing {

// What a caller's terminal receives, built from the golden files under
// tests/golden (the soak scripts read the same files).

// The bytes of tests/golden/<name>.bytes.
std::string goldenBytes(const std::string& name);

// The colour string the caller receives for PC colour n (0..15).
std::string colour(int n);

// From the form feed through "Press [ENTER] to continue...".
std::string callerOpening(const std::vector<std::string>& announcement);

// What follows the caller's ENTER at that prompt: the line end and the closing banner.
std::string callerClosing();

// The whole run when vantrell.txt is missing.
std::string callerMissingAnnouncement();

}  // namespace vantrell::testing
