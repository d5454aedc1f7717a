/*
 * Compares the mapping from code page 437 bytes to Unicode with known answers, then checks
 * properties of the table as a whole. The parameterized test takes a sample of bytes from three
 * ranges and expects an exact code point for each. The table tests sweep ranges of bytes to catch
 * what a sample misses: a character from the wrong block, a control code, or one character given
 * for two bytes.
 */
#include "model/cp437.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vantrell::model {
namespace {

// The byte is an int so that a failure message prints it as a number and not as a character.
struct Glyph {
    int byte;
    char32_t expected;
};

class Cp437KnownGlyph : public ::testing::TestWithParam<Glyph> {};

TEST_P(Cp437KnownGlyph, MapsToTheIbmPcSymbol) {
    const Glyph& g = GetParam();
    EXPECT_EQ(static_cast<std::uint32_t>(cp437ToUnicode(static_cast<std::uint8_t>(g.byte))),
              static_cast<std::uint32_t>(g.expected))
        << "byte " << g.byte;
}

// Below 32 the expected results are symbols, not ASCII controls: 10 gives U+25D9 and not a line
// feed. Byte 0 is expected as a blank.
INSTANTIATE_TEST_SUITE_P(LowSymbols, Cp437KnownGlyph,
                         ::testing::Values(Glyph{0, U' '}, Glyph{1, U'\u263A'}, Glyph{2, U'\u263B'},
                                           Glyph{3, U'\u2665'}, Glyph{7, U'\u2022'}, Glyph{8, U'\u25D8'},
                                           Glyph{10, U'\u25D9'}, Glyph{13, U'\u266A'}, Glyph{19, U'\u203C'},
                                           Glyph{20, U'\u00B6'}, Glyph{21, U'\u00A7'}, Glyph{27, U'\u2190'},
                                           Glyph{28, U'\u221F'}, Glyph{29, U'\u2194'}, Glyph{30, U'\u25B2'},
                                           Glyph{31, U'\u25BC'}));

// 127 is the one byte here that differs from ASCII: a visible symbol, not DEL.
INSTANTIATE_TEST_SUITE_P(Ascii, Cp437KnownGlyph,
                         ::testing::Values(Glyph{32, U' '}, Glyph{'A', U'A'}, Glyph{'~', U'~'}, Glyph{127, U'\u2302'}));

// Some characters have look-alikes, so the exact code point matters: 225 is the sharp s U+00DF,
// not Greek beta, and 230 is the micro sign U+00B5, not Greek mu.
INSTANTIATE_TEST_SUITE_P(
    HighHalf, Cp437KnownGlyph,
    ::testing::Values(Glyph{128, U'\u00C7'}, Glyph{129, U'\u00FC'}, Glyph{154, U'\u00DC'}, Glyph{158, U'\u20A7'},
                      Glyph{159, U'\u0192'}, Glyph{169, U'\u2310'}, Glyph{174, U'\u00AB'}, Glyph{175, U'\u00BB'},
                      Glyph{176, U'\u2591'}, Glyph{178, U'\u2593'}, Glyph{179, U'\u2502'}, Glyph{186, U'\u2551'},
                      Glyph{187, U'\u2557'}, Glyph{188, U'\u255D'}, Glyph{191, U'\u2510'}, Glyph{192, U'\u2514'},
                      Glyph{196, U'\u2500'}, Glyph{197, U'\u253C'}, Glyph{200, U'\u255A'}, Glyph{201, U'\u2554'},
                      Glyph{205, U'\u2550'}, Glyph{206, U'\u256C'}, Glyph{217, U'\u2518'}, Glyph{218, U'\u250C'},
                      Glyph{219, U'\u2588'}, Glyph{220, U'\u2584'}, Glyph{221, U'\u258C'}, Glyph{222, U'\u2590'},
                      Glyph{223, U'\u2580'}, Glyph{224, U'\u03B1'}, Glyph{225, U'\u00DF'}, Glyph{227, U'\u03C0'},
                      Glyph{230, U'\u00B5'}, Glyph{234, U'\u03A9'}, Glyph{236, U'\u221E'}, Glyph{240, U'\u2261'},
                      Glyph{241, U'\u00B1'}, Glyph{248, U'\u00B0'}, Glyph{249, U'\u2219'}, Glyph{250, U'\u00B7'},
                      Glyph{251, U'\u221A'}, Glyph{253, U'\u00B2'}, Glyph{254, U'\u25A0'}, Glyph{255, U'\u00A0'}));

TEST(Cp437Table, ByteRangesLandInTheirUnicodeBlocks) {
    for (int byte = 176; byte <= 223; ++byte) {
        const auto code = static_cast<std::uint32_t>(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
        // The limits cover two adjoining Unicode blocks, Box Drawing (2500 to 257F) and Block
        // Elements (2580 to 259F). Byte 196 gives 2500, the lowest value allowed.
        EXPECT_TRUE(code >= 0x2500 && code <= 0x259F) << "byte " << byte << " -> " << std::hex << code;
    }
    for (int byte = 1; byte <= 255; ++byte) {
        const auto code = static_cast<std::uint32_t>(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
        // Rejects the controls below 0x20, DEL and the range 0x80 to 0x9F. Byte 255 gives 0xA0,
        // the first value past that range.
        EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code < 0xA0)) << "control code for byte " << byte;
    }
}

TEST(Cp437Table, EveryByteFrom1UpHasItsOwnGlyph) {
    std::set<char32_t> seen;
    // Starts at 1 because bytes 0 and 32 both give a blank, so 0 would make 32 fail as a
    // duplicate.
    for (int byte = 1; byte <= 255; ++byte) {
        EXPECT_TRUE(seen.insert(cp437ToUnicode(static_cast<std::uint8_t>(byte))).second) << "byte " << byte;
    }
}

}  // namespace
}  // namespace vantrell::model
