/*
 * Checks that a decoder for input in which 0xFF starts a mark gives the same data and error result
 * however the input is cut in two. A fresh decoder takes both parts of a case in turn and appends
 * to one queue, so whatever it holds of an unfinished mark after the first call has to carry over
 * into the second.
 */
#include "model/parity_marks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

namespace vantrell::model {
namespace {

struct MarkCase {
    std::string raw;
    std::string data;
    bool error;
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.raw); }

class ParityMarkDecoderTest : public ::testing::TestWithParam<MarkCase> {};

// The driver may split a mark across reads at any point.
TEST_P(ParityMarkDecoderTest, DecodesTheSameWhereverTheInputIsSplit) {
    const MarkCase& c = GetParam();
    // The range includes both ends, so one of the two calls also gets an empty view: the 7 bytes
    // of "plain\r\n" are cut in 8 ways.
    for (std::size_t split = 0; split <= c.raw.size(); ++split) {
        ParityMarkDecoder decoder;
        std::deque<std::uint8_t> out;
        bool error = decoder.decode(std::string_view(c.raw).substr(0, split), out);
        // The call stands left of || so that it runs even after an error in the first part; the
        // other way round, the rest would not be decoded.
        error = decoder.decode(std::string_view(c.raw).substr(split), out) || error;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.data) << "split at " << split;
        EXPECT_EQ(error, c.error) << "split at " << split;
    }
}

using namespace std::string_literals;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Marks, ParityMarkDecoderTest,
    ::testing::Values(MarkCase{"plain\r\n"s, "plain\r\n"s, false},
                      MarkCase{"a\xFF\xFF"s "b"s, "a\xFF"s "b"s, false},
                      MarkCase{"\xFF\xFF\xFF\xFF"s, "\xFF\xFF"s, false},
                      MarkCase{"a\xFF\x00\x00"s "b"s, "ab"s, true},       // break
                      MarkCase{"\xFF\x00Zc"s, "c"s, true},                // garbled Z dropped
                      MarkCase{"\xFF\x00\xFF\xFF\xFF"s, "\xFF"s, true},   // garbled 0xFF, then data
                      MarkCase{"\377A"s, "\377A"s, false}));        // not a mark
// clang-format on

}  // namespace
}  // namespace vantrell::model
