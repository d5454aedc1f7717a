#pragma once
// What terminfo says about the sysop's terminal: which description to draw
// for, and the text of a capability. Apart from the renderer, as ncurses'
// term.h defines the capability names (bell, lines, ...) as macros.
#include <optional>
#include <string>

struct screen;  // ncurses' SCREEN, kept out of this header

namespace vantrell::platform {

// The terminal type to draw for on `fd`: `asked` when it is given, else
// $TERM, else a plain description (ansi, else vt100) with a one-line
// `warning` saying why. A type that cannot place the cursor counts as none.
// Throws RunTimeError{kDeviceUnavailable} when none of them is of use.
std::string chooseTerminalType(const std::string& asked, int fd, std::string& warning);

// True when the call that just failed ran out of descriptors: errno says
// so, or no descriptor can be had now (terminfo's lookups overwrite errno
// as they try the next directory).
bool outOfDescriptors();

// The text of the string capability `name` of `terminal`, which must be the
// current screen (set_term), padding included; nullopt when the terminal
// has no such capability.
std::optional<std::string> capabilityText(screen* terminal, const char* name);

}  // namespace vantrell::platform
