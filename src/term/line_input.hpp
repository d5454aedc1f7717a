#pragma once

namespace vantrell {

// Reads one line from the local keyboard or the caller, with echo, erase,
// type-ahead through ";" and the five-minute inactivity limit.
void readLine();

// "Press [ENTER] to continue..." and a readLine whose answer is not used.
void pressEnterPrompt();

}  // namespace vantrell
