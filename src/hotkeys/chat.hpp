#pragma once

namespace vantrell::hotkeys {

// F7: the sysop and the caller type to each other until the sysop's ESC or F8.
void chatMode();

}  // namespace vantrell::hotkeys
