#pragma once

namespace vantrell::hotkeys {

// Defines, traps and binds the sysop's hot keys; F7 stays off in a local run.
void installHotKeys();

// F10: sends the caller back to the board at once. Never returns.
[[noreturn]] void returnToBbs();

// Cursor up and down: five minutes more or less.
void extendCall();
void shortenCall();

}  // namespace vantrell::hotkeys
