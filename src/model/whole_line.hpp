#pragma once
#include <string_view>

namespace vantrell::model {

// A line of a text taken whole, and whether it holds only characters (no
// control byte at all, so on the screen it moves nothing but the cursor
// along its row).
struct WholeLine {
    std::string_view text;
    bool plain;
};

}  // namespace vantrell::model
