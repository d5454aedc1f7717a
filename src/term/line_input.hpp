#pragma once

namespace vantrell::term {

// Reads one line from the local keyboard or the caller, with echo, erase,
// type-ahead through ";" and the five-minute inactivity limit.
void readLine();

// While one of readLine's own sends waits for a caller who stopped reading:
// ends the run with the inactivity message once the deadline has passed.
// Does nothing otherwise.
void checkInputDeadline();

// "Press [ENTER] to continue..." and a readLine whose answer is not used.
void pressEnterPrompt();

}  // namespace vantrell::term
