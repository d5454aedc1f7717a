#pragma once

namespace vantrell::supervise {

// Fixes callStart and callEnd from the caller's minutes left, and from then
// on has every line the door writes checked against them (term's
// checkTimeLimit and warnTimeLeft).
void startCallClock();

// The minutes line's numeric value (line 9 of a DOOR32.SYS; line 19 for
// version "3", else line 5); a DOOR32.SYS that counts seconds there gives
// them as minutes and a fraction.
double callerMinutes();

}  // namespace vantrell::supervise
