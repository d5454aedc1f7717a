#pragma once
#include <cstdint>

namespace vantrell::model {

// The glyph the IBM PC shows for a code-page-437 byte, as a Unicode code
// point. Bytes 1..31 and 127 are their graphic symbols, not control codes;
// byte 0 shows as a space.
char32_t cp437ToUnicode(std::uint8_t byte);

// The byte 128..255 whose glyph is `glyph` (or that is written for a look-
// alike: Greek beta for sharp s, mu for micro, ...), or 0 when no byte of
// the upper half shows it.
std::uint8_t upperCp437ForUnicode(char32_t glyph);

}  // namespace vantrell::model
