#pragma once
#include <string>

namespace vantrell::term {

// Clears the local screen and draws the two-row status bar in rows 24 and 25.
void drawStatusBar();

// Rewrites the minutes-left field when its figure changed.
void refreshMinutesLeft();

// The caller's whole minutes left as the bar shows them (" 29", "-1").
std::string minutesLeftText();

}  // namespace vantrell::term
