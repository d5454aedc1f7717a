#include "model/dos_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/errors.hpp"
#include "support/error_number.hpp"
#include "support/memory_bytes.hpp"

namespace vantrell::model {
namespace {

using namespace std::string_literals;

DosLineReader fromBytes(std::string bytes, std::size_t window = DosLineReader::kWindowBytes) {
    return DosLineReader(std::make_unique<testing::MemoryBytes>(std::move(bytes)), window);
}

std::vector<std::string> allLines(DosLineReader& reader) {
    std::vector<std::string> lines;
    while (!reader.atEnd()) lines.push_back(reader.readLine());
    return lines;
}

using vantrell::testing::errorNumberOf;

struct LineCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
};

class LineRuleTest : public ::testing::TestWithParam<LineCase> {};

// The bytes are read through a window of a fixed size: every rule must hold
// wherever the window's edges fall, also inside a CR LF pair and in a line
// longer than the window.
TEST_P(LineRuleTest, SplitsBytesIntoLinesWhereverTheWindowEnds) {
    for (std::size_t window :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, DosLineReader::kWindowBytes}) {
        DosLineReader reader = fromBytes(GetParam().bytes, window);
        EXPECT_EQ(allLines(reader), GetParam().lines) << "window of " << window << " bytes";
        // Read into one reused string, which starts out holding other text.
        DosLineReader into = fromBytes(GetParam().bytes, window);
        std::vector<std::string> lines;
        for (std::string line = "stale"; !into.atEnd(); lines.push_back(line)) into.readLine(line);
        EXPECT_EQ(lines, GetParam().lines) << "reused string, window of " << window << " bytes";
    }
}

// Lines taken whole where they can be, the rest by pieces: the same lines in
// the same order, whatever the window, the room for views and the budget.
// A line taken whole is one that needs nothing dropped, and says truly
// whether it holds a control byte.
std::vector<std::string> linesTakenWhole(DosLineReader& reader, bool highBytes, std::size_t budget) {
    std::vector<std::string> lines;
    std::array<WholeLine, 3> taken;
    while (!reader.atEnd()) {
        const std::size_t count = reader.takeWholeLines(taken, 2, budget, highBytes);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view text = taken[i].text;
            const bool controls = std::any_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < 32; });
            const bool high = std::any_of(text.begin(), text.end(), [](char c) { return c < 0; });
            EXPECT_EQ(taken[i].plain, !controls) << text;
            EXPECT_FALSE(!highBytes && high) << "a byte above 127 was taken whole: " << text;
            EXPECT_EQ(text.find_first_of("\0\x1a\r\n"s), std::string_view::npos) << text;
            lines.emplace_back(text);
        }
        if (count == 0) {
            std::string line;
            std::string_view piece;
            bool ends = false;
            while (!ends) {
                ends = reader.readPiece(piece);
                line.append(piece);
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_P(LineRuleTest, LinesTakenWholeAreTheLinesReadOneByOne) {
    for (std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{7}, DosLineReader::kWindowBytes}) {
        for (const bool highBytes : {false, true}) {
            for (const std::size_t budget : {std::size_t{4}, std::size_t{1} << 20}) {
                DosLineReader reader = fromBytes(GetParam().bytes, window);
                EXPECT_EQ(linesTakenWhole(reader, highBytes, budget), GetParam().lines)
                    << "window " << window << ", high bytes " << highBytes << ", budget " << budget;
            }
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TextFile, LineRuleTest,
    ::testing::Values(
        LineCase{"Empty", "", {}},
        LineCase{"CrLfEndsOneLine", "A\r\n", {"A"}},
        LineCase{"TwoCrLf", "A\r\n\r\n", {"A", ""}},
        LineCase{"LoneCr", "A\rB", {"A", "B"}},
        LineCase{"LoneLf", "A\nB\n", {"A", "B"}},
        LineCase{"LfThenCrAreTwoEnds", "A\n\rB", {"A", "", "B"}},
        LineCase{"CrCrLf", "A\r\r\nB", {"A", "", "B"}},
        LineCase{"LastLineWithoutEnd", "A\r\nlast", {"A", "last"}},
        LineCase{"TextKeptExactly", " a, \"b\" \t\r\n", {" a, \"b\" \t"}},
        LineCase{"NulDropped", "A\0B\r\n\0"s, {"AB", ""}},
        LineCase{"OnlyNulsIsOneEmptyLine", "\0\0"s, {""}},
        LineCase{"CtrlZFirst", "\032A\r\n", {}},
        LineCase{"CtrlZEndsFile", "A\r\nB\032C\r\nD", {"A", "B"}},
        LineCase{"CtrlZBetweenCrAndLf", "A\r\x1a\n", {"A"}},
        LineCase{"HighBytesKept", "\xb0\xdb\xff\r\n", {"\xb0\xdb\xff"}},
        LineCase{"CrLastByte", "A\r", {"A"}},
        LineCase{"NulBetweenCrAndLf", "A\r\0\nB"s, {"A", "", "B"}},
        LineCase{"NulsAroundCtrlZ", "A\0\x1a\0B"s, {"A"}},
        LineCase{"LongLinesAcrossWindows", "abcdefgh\r\nijklmnopq\nr", {"abcdefgh", "ijklmnopq", "r"}},
        LineCase{"CtrlZAfterCrLf", "A\r\n\x1a", {"A"}},
        LineCase{"ControlsAndEscapesKept", "\x1b[1;31mred\x1b[0m\tx\a\r\nplain\r\n",
                 {"\x1b[1;31mred\x1b[0m\tx\a", "plain"}},
        LineCase{"LongerThanAVectorBlock", std::string(40, 'w') + "\r\n" + std::string(17, 'x') + "\xb0y\r\n",
                 {std::string(40, 'w'), std::string(17, 'x') + "\xb0y"}}),
    [](const auto& testCase) { return std::string(testCase.param.label); });
// clang-format on

TEST(DosLineReaderTest, ReadingPastTheEndIsError62) {
    DosLineReader reader = fromBytes("A\r\n\032B");
    EXPECT_EQ(reader.readLine(), "A");
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(errorNumberOf([&] { reader.readLine(); }), kInputPastEnd);
    EXPECT_EQ(errorNumberOf([] { fromBytes("").readLine(); }), kInputPastEnd);
}

// A line of any length comes a window at a time, NUL runs dropped, and the
// pieces put together are the line readLine gives.
TEST(DosLineReaderTest, ALongLineComesAWindowAtATime) {
    const std::string text = std::string(10, 'a') + std::string(25, '\0') + "b\r\nnext" + std::string(9, '\0');
    DosLineReader reader = fromBytes(text, 4);
    std::vector<std::string> pieces;
    std::string_view piece;
    while (!reader.readPiece(piece)) pieces.emplace_back(piece);
    pieces.emplace_back(piece);
    EXPECT_EQ(pieces, (std::vector<std::string>{"aaaa", "aaaa", "aa", "", "", "", "", "", "b", ""}));
    std::string rest;
    while (!reader.readPiece(piece)) rest += piece;
    EXPECT_EQ(rest.append(piece), "next");
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(errorNumberOf([&] { reader.readPiece(piece); }), kInputPastEnd);
}

// A line kept to its first bytes: what is past them is read over, the line
// rules still hold there (a CR LF split by the window, a Ctrl-Z), and the
// next line comes whole.
TEST(DosLineReaderTest, ALineKeepsOnlyItsFirstBytes) {
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"shorter", "abc\r\nnext", {"abc", "next"}},
        {"exactly as long", "abcde\r\nnext", {"abcde", "next"}},
        {"longer", "abcdefghijklmnop\r\nnext", {"abcde", "next"}},
        {"NULs are not counted", "a\0\0\0b\0cdefgh\nnext"s, {"abcde", "next"}},
        {"CR LF past the cut, across a window edge", "abcdefg\r\nz", {"abcde", "z"}},
        {"a Ctrl-Z past the cut ends the text", "abcdefg\x1a\r\nnot a line", {"abcde"}},
        {"a last line without its end", "abcdefgh", {"abcde"}},
    };
    for (const Case& c : cases) {
        for (std::size_t window : {std::size_t{3}, std::size_t{8}, DosLineReader::kWindowBytes}) {
            SCOPED_TRACE(std::string(c.label) + ", window " + std::to_string(window));
            DosLineReader reader = fromBytes(c.bytes, window);
            std::vector<std::string> lines;
            for (std::string line; !reader.atEnd(); lines.push_back(line)) reader.readLine(line, 5);
            EXPECT_EQ(lines, c.lines);
        }
    }
}

// A run of NULs is passed over by blocks of bytes: whatever its length and
// alignment, and wherever a byte that is kept lies in it (a high byte, a
// control byte, its first or last), the run goes and every kept byte stays.
TEST(DosLineReaderTest, NulRunsOfAnyLengthAndAlignmentAreDropped) {
    for (std::size_t lead : {0u, 1u, 7u}) {
        for (std::size_t run : {1u, 7u, 8u, 63u, 64u, 65u, 128u, 129u, 1000u}) {
            for (std::size_t kept : {std::size_t{0}, run / 2, run - 1}) {
                std::string text = std::string(lead, 'a') + std::string(run, '\0') + "b\r\n" + std::string(run, '\0');
                text[lead + kept] = kept % 2 == 0 ? '\x80' : '\x01';
                std::string line = text.substr(0, text.find('\r'));
                std::erase(line, '\0');
                for (std::size_t window : {std::size_t{100}, DosLineReader::kWindowBytes}) {
                    DosLineReader reader = fromBytes(text, window);
                    EXPECT_EQ(allLines(reader), (std::vector<std::string>{line, ""}))
                        << "lead " << lead << ", run " << run << ", kept at " << kept << ", window " << window;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantrell::model
