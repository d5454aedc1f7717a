#pragma once

namespace vantrell {

// F7: the sysop and the caller type to each other until the sysop's ESC or F8.
void chatMode();

}  // namespace vantrell
