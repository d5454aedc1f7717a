// Announcements in code page 437 or UTF-8 over arbitrary bytes: the lines are
// exactly the DOS lines of the bytes, converted character by character when
// the text up to its Ctrl-Z is UTF-8 and holds more than ASCII, wherever the
// reader's windows end; the text is looked at a second time at most once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "model/cp437.hpp"
#include "model/utf8_cp437.hpp"
#include "support/memory_bytes.hpp"

namespace {

using vantrell::fuzzing::check;
using vantrell::fuzzing::fail;

// The code points of a text up to its first Ctrl-Z, decoded the plain way
// (length from the lead byte, then the value checked against the range that
// length may hold); nothing when it is not UTF-8.
std::optional<std::vector<char32_t>> codePoints(const std::string& bytes) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a';) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) return std::nullopt;
        auto point = static_cast<char32_t>(length == 1 ? lead : lead & (0xFF >> (length + 1)));
        for (std::size_t k = 1; k < length; ++k) {
            const auto follow = static_cast<unsigned char>(bytes[i + k]);
            if (follow >> 6 != 2) return std::nullopt;
            point = (point << 6) | static_cast<char32_t>(follow & 0x3F);
        }
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

// One line of UTF-8 in the code page: the byte whose glyph it is, searched
// through the upper half, the byte a look-alike stands for, or '?'.
std::string inCodePage(const std::string& line) {
    constexpr std::pair<char32_t, char> kLookAlikes[] = {
        {0x03B2, '\xE1'}, {0x03BC, '\xE6'}, {0x2126, '\xEA'}, {0x2211, '\xE4'}};
    std::string out;
    const std::vector<char32_t> points = codePoints(line).value();
    for (char32_t point : points) {
        char byte = point < 0x80 ? static_cast<char>(point) : '?';
        for (int b = 128; point >= 0x80 && b <= 255; ++b) {
            if (vantrell::model::cp437ToUnicode(static_cast<std::uint8_t>(b)) == point) byte = static_cast<char>(b);
        }
        for (const auto& [glyph, standsFor] : kLookAlikes) {
            if (glyph == point) byte = standsFor;
        }
        out += byte;
    }
    return out;
}

std::vector<std::string> expectedLines(const std::string& bytes) {
    std::vector<std::string> lines = vantrell::fuzzing::linesByTheDosRules(bytes);
    const auto points = codePoints(bytes);
    bool beyondAscii = false;
    for (char32_t point : points.value_or(std::vector<char32_t>{})) beyondAscii |= point >= 0x80;
    if (!beyondAscii) return lines;
    if (!lines.empty() && lines[0].starts_with("\xEF\xBB\xBF")) lines[0].erase(0, 3);
    for (std::string& line : lines) line = inCodePage(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> expected = expectedLines(bytes);
    for (std::size_t window : {std::size_t{1}, std::size_t{3}, vantrell::model::DosLineReader::kWindowBytes}) {
        int again = 0;
        vantrell::model::Cp437OrUtf8Lines reader(
            std::make_unique<vantrell::testing::MemoryBytes>(bytes),
            [&] {
                ++again;
                return std::make_unique<vantrell::testing::MemoryBytes>(bytes);
            },
            window);
        std::vector<std::string> lines;
        for (std::string line; !reader.atEnd(); lines.push_back(line)) {
            check(lines.size() <= size, "atEnd never became true");
            reader.readLine(line);
        }
        if (lines != expected) fail("the lines differ with a window of " + std::to_string(window), bytes);
        check(again <= 1, "the text was looked at again more than once", bytes);
    }
    return 0;
}
