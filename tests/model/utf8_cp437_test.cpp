#include "model/utf8_cp437.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/cp437.hpp"
#include "support/memory_bytes.hpp"

namespace vantrell::model {
namespace {

using namespace std::string_literals;

std::string utf8Of(char32_t c) {
    std::string out;
    appendUtf8(out, c);
    return out;
}

// Every glyph of the upper half comes back as its own byte; the symbols of
// the control codes and DEL never do, so no drawing character of a UTF-8
// text can reach the caller as ESC, CR, FF or BEL.
TEST(Utf8ToCp437, TheUpperHalfComesBackAndControlSymbolsBecomeQuestionMarks) {
    for (int byte = 128; byte <= 255; ++byte) {
        std::string line = utf8Of(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
        utf8ToCp437(line);
        EXPECT_EQ(line, std::string(1, static_cast<char>(byte))) << "byte " << byte;
    }
    for (int byte : {1, 3, 7, 8, 10, 12, 13, 26, 27, 28, 31, 127}) {
        std::string line = utf8Of(cp437ToUnicode(static_cast<std::uint8_t>(byte)));
        utf8ToCp437(line);
        EXPECT_EQ(line, "?") << "the symbol of byte " << byte;
    }
}

struct TextCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
    bool readTwice;  // the text is looked at again from its start
};

class Cp437OrUtf8Test : public ::testing::TestWithParam<TextCase> {};

// Through windows of every small size, so a character or a line end split
// between two windows is met in both passes.
TEST_P(Cp437OrUtf8Test, ReadsTheTextInTheCodePage) {
    const TextCase& c = GetParam();
    for (std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{3}, DosLineReader::kWindowBytes}) {
        int again = 0;
        Cp437OrUtf8Lines reader(
            std::make_unique<testing::MemoryBytes>(c.bytes),
            [&] {
                ++again;
                return std::make_unique<testing::MemoryBytes>(c.bytes);
            },
            window);
        std::vector<std::string> lines;
        for (std::string line = "stale"; !reader.atEnd(); lines.push_back(line)) reader.readLine(line);
        EXPECT_EQ(lines, c.lines) << "window of " << window;
        EXPECT_EQ(again, c.readTwice ? 1 : 0) << "window of " << window;
    }
}

// A piece at a time (as a long announcement line is shown) the same text
// comes out, each piece no longer than the window and the character it cut.
TEST_P(Cp437OrUtf8Test, ReadsTheSameTextAPieceAtATime) {
    const TextCase& c = GetParam();
    for (std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{3}, DosLineReader::kWindowBytes}) {
        Cp437OrUtf8Lines reader(
            std::make_unique<testing::MemoryBytes>(c.bytes),
            [&] { return std::make_unique<testing::MemoryBytes>(c.bytes); }, window);
        std::vector<std::string> lines;
        std::string_view piece;
        while (!reader.atEnd()) {
            std::string line;
            bool lineEnds = false;
            while (!lineEnds) {
                lineEnds = reader.readPiece(piece);
                EXPECT_LE(piece.size(), window + 3) << "window of " << window;
                line += piece;
            }
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << "window of " << window;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, Cp437OrUtf8Test,
    ::testing::Values(
        TextCase{"BoxDrawingAccentsBlocksGuillemets",
                 "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9\r\n\xC2\xAB\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xC2\xBB",
                 {"\xC9\xCD\xBB caf\x82", "\xAE\xB0\xB1\xB2\xAF"}, true},
        TextCase{"NoCodePageFormIsAQuestionMark", "\xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x99\xAA",
                 {"? ? ? ?"}, true},
        // As the sysop's keyboard has them: beta, mu, ohm and n-ary sum for the code page's own.
        TextCase{"LookAlikesAreTheCodePagesOwn", "\xCE\xB2 \xCE\xBC \xE2\x84\xA6 \xE2\x88\x91",
                 {"\xE1 \xE6 \xEA \xE4"}, true},
        TextCase{"ByteOrderMarkDroppedAtTheStartOnly", "\xEF\xBB\xBFHi\r\n\xEF\xBB\xBF\xC3\xA9",
                 {"Hi", "?\x82"}, true},
        TextCase{"AsciiLinesFirstThenUtf8", "plain\r\n\r\nthen \xC3\xA9", {"plain", "", "then \x82"}, true},
        TextCase{"PlainAsciiIsReadOnce", "A\r\n\x1b[1mB\x1a\xFF", {"A", "\x1b[1mB"}, false},
        TextCase{"Cp437TextStaysAsItIs", "\xC9\xCD\xBB caf\x82\r\n", {"\xC9\xCD\xBB caf\x82"}, true},
        TextCase{"OneBadByteLaterKeepsTheWholeTextAsBytes", "caf\xC3\xA9\r\nok\r\n\xB0", {"caf\xC3\xA9", "ok", "\xB0"},
                 true},
        TextCase{"WhatFollowsCtrlZIsNotText", "caf\xC3\xA9\x1a\xFF\xFE", {"caf\x82"}, true},
        TextCase{"CtrlZInsideACharacter", "caf\xC3\x1a\xA9", {"caf\xC3"}, true},
        TextCase{"CharacterCutOffAtTheEnd", "caf\xE2\x95", {"caf\xE2\x95"}, true},
        TextCase{"NulInsideACharacter", "caf\xC3\0\xA9"s, {"caf\xC3\xA9"}, true},
        TextCase{"LineEndInsideACharacter", "caf\xC3\r\n\xA9", {"caf\xC3", "\xA9"}, true},
        TextCase{"OverlongForm", "\xC0\xAF \xE0\x80\xAF", {"\xC0\xAF \xE0\x80\xAF"}, true},
        TextCase{"Surrogate", "\xED\xA0\x80", {"\xED\xA0\x80"}, true},
        TextCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80", {"\xF4\x90\x80\x80"}, true},
        TextCase{"LoneContinuationByte", "\x80" "abc", {"\x80" "abc"}, true}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.label); });
// clang-format on

TEST(Utf8Check, TheAnswerIsKnownAtTheFirstCtrlZOrFault) {
    Utf8Check check;
    EXPECT_FALSE(check.feed("caf\xC3"));
    EXPECT_FALSE(check.wellFormed()) << "a character is still open";
    EXPECT_FALSE(check.feed("\xA9 more"));
    EXPECT_TRUE(check.wellFormed());
    EXPECT_TRUE(check.feed("\x1a\xFF"));
    EXPECT_TRUE(check.wellFormed()) << "bytes after a Ctrl-Z are not text";

    Utf8Check bad;
    EXPECT_TRUE(bad.feed("\xFF"));
    EXPECT_TRUE(bad.feed("abc"));
    EXPECT_FALSE(bad.wellFormed());
}

}  // namespace
}  // namespace vantrell::model
