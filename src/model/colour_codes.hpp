#pragma once
#include <string>
#include <string_view>

#include "model/pc_colours.hpp"

namespace vantrell::model {

// The bytes that open a board colour code: a line without any of them has
// nothing to translate.
inline constexpr std::string_view kColourCodeBytes = "@|\x01";

// The colours the codes of a line have set so far: PC colours, the
// foreground 0..15 and the background 0..7. A Ctrl-A colour letter keeps
// the foreground's intensity, as Synchronet's attribute does: the door's own
// yellow makes a letter bright until an N.
struct CodeColours {
    int fg = PcColour::Yellow;
    int bg = PcColour::Black;
    bool blink = false;
};

// `text` with each board colour code made one full SGR sequence of the
// colours in `colours` after it (updated): WILDCAT!/PCBoard @Xbf, pipe codes
// |00..|23 and Synchronet Ctrl-A codes. Everything else, an unknown or cut
// code and any ESC [ sequence included, is left byte for byte.
std::string translateColourCodes(std::string_view text, CodeColours& colours);

}  // namespace vantrell::model
