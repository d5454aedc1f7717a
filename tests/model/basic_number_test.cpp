/*
 * Pins down how basicValue turns the start of a text into a number by BASIC's rules. Parameterised
 * tables run through one comparison for decimal, non-numeric, hex and octal texts, and two plain
 * tests cover extreme sizes and the sign of zero. Parsing stops at the first character that does
 * not fit, and a text without a usable number gives 0 instead of an error.
 */
#include "model/basic_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantrell::model {
namespace {

using namespace std::string_literals;

// One input text and the number its leading part should give.
struct ValueCase {
    std::string text;
    double value;
};

class BasicValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(BasicValueTest, ReadsTheLeadingNumber) {
    // The comparison allows for rounding in the last places, and the quotes make leading blanks
    // visible in a failure message.
    EXPECT_DOUBLE_EQ(basicValue(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Leading blanks and tabs are skipped, and D marks an exponent just as E does. A blank inside ends
// the number, so "1 2" is 1.
INSTANTIATE_TEST_SUITE_P(
    Decimal, BasicValueTest,
    ::testing::Values(ValueCase{"2400", 2400}, ValueCase{"  30 minutes", 30}, ValueCase{"\t\t 7", 7},
                      ValueCase{"-12", -12}, ValueCase{"+12", 12}, ValueCase{"3.25", 3.25}, ValueCase{".5", 0.5},
                      ValueCase{"-.5", -0.5}, ValueCase{"5.", 5}, ValueCase{"007", 7}, ValueCase{"0.0625", 0.0625},
                      ValueCase{"1.5E3", 1500}, ValueCase{"1.5e+3", 1500}, ValueCase{"25E-2", 0.25},
                      ValueCase{"2D2", 200}, ValueCase{"2d-1", 0.2}, ValueCase{"1,000", 1}, ValueCase{"12abc", 12},
                      ValueCase{"1.2.3", 1.2}, ValueCase{"1 2", 1},
                      // An exponent letter without digits is not part of the number.
                      ValueCase{"4E", 4}, ValueCase{"4E+", 4}, ValueCase{"4 E2", 4}, ValueCase{"4Ex", 4},
                      // A sign must be followed directly by the digits.
                      ValueCase{"- 5", 0}, ValueCase{"--5", 0}));

// A sign, a point or an exponent needs a digit to count. A carriage return is not skipped as
// blanks and tabs are, so "\r5" gives 0.
INSTANTIATE_TEST_SUITE_P(NotANumber, BasicValueTest,
                         ::testing::Values(ValueCase{"", 0}, ValueCase{"   ", 0}, ValueCase{"abc", 0},
                                           ValueCase{"-", 0}, ValueCase{".", 0}, ValueCase{"+.", 0}, ValueCase{"E5", 0},
                                           ValueCase{".E5", 0}, ValueCase{"\r5", 0}, ValueCase{"x12", 0}));

// A bare & means octal: "&17" is 8 + 7 = 15, and "&18" stops at the 8 and gives 1. Values that fit
// 16 bits wrap there, so &HFFFF is 65535 - 65536 = -1; longer ones wrap at 32 bits, and
// &H100000000 is too wide to wrap.
INSTANTIATE_TEST_SUITE_P(HexAndOctal, BasicValueTest,
                         ::testing::Values(ValueCase{"&H1F", 31}, ValueCase{"&h1f", 31}, ValueCase{"  &H3F8", 1016},
                                           ValueCase{"&O17", 15}, ValueCase{"&o17", 15}, ValueCase{"&17", 15},
                                           ValueCase{"&18", 1}, ValueCase{"&H1G", 1}, ValueCase{"&H", 0},
                                           ValueCase{"&", 0}, ValueCase{"&X1", 0},
                                           // Integer and long constants wrap to their signed range.
                                           ValueCase{"&H7FFF", 32767}, ValueCase{"&HFFFF", -1},
                                           ValueCase{"&H8000", -32768}, ValueCase{"&H10000", 65536},
                                           ValueCase{"&HFFFFFFFF", -1}, ValueCase{"&H100000000", 4294967296.0}));

TEST(BasicValueLimitsTest, HugeDigitStringsGiveLargeOrInfiniteValues) {
    EXPECT_DOUBLE_EQ(basicValue("1" + std::string(300, '0')), 1e300);
    EXPECT_TRUE(std::isinf(basicValue(std::string(100'000, '9'))));
    EXPECT_EQ(basicValue("-" + std::string(100'000, '9')), -std::numeric_limits<double>::infinity());
    // The exponent itself is too large for a 64-bit integer, so it must be limited while it is
    // being read.
    EXPECT_TRUE(std::isinf(basicValue("1E99999999999999999999")));
    EXPECT_EQ(basicValue("1E-99999999999999999999"), 0);
    // Many fraction digits shift the exponent without overflowing it.
    EXPECT_DOUBLE_EQ(basicValue("0." + std::string(400, '0') + "5E402"), 50);
    // Two million digits must still round to a third; the digits beyond double precision may not
    // disturb the result.
    EXPECT_DOUBLE_EQ(basicValue("0." + std::string(2'000'000, '3')), 1.0 / 3);
    EXPECT_GT(basicValue("&H" + std::string(100, 'F')), 1e19);  // saturates, no wrap
}

// Checks the sign bit because -0.0 compares equal to 0, so EXPECT_EQ could not tell them apart.
// The last text reaches zero by underflow.
TEST(BasicValueLimitsTest, NegativeZeroIsPlainZero) {
    EXPECT_FALSE(std::signbit(basicValue("-0")));
    EXPECT_FALSE(std::signbit(basicValue("-0.000")));
    EXPECT_FALSE(std::signbit(basicValue("-1E-999")));
}

}  // namespace
}  // namespace vantrell::model
