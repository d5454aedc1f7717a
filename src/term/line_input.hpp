#pragma once

namespace vantrell {

// Reads one line from the local keyboard or the caller, with echo, erase,
// type-ahead through ";" and the five-minute inactivity limit.
void readLine();

// While a readLine runs: ends the run with the inactivity message once its
// deadline has passed. Does nothing outside a readLine.
void checkInputDeadline();

// "Press [ENTER] to continue..." and a readLine whose answer is not used.
void pressEnterPrompt();

}  // namespace vantrell
