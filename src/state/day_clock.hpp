#pragma once

namespace vantrell::state {

// Seconds since the midnight before the door started. Past midnight the
// count goes on (86400 and more), so limits set before midnight still fall due.
float secondsOfDay();

}  // namespace vantrell::state
