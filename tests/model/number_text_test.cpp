#include "model/number_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vantrell::model {
namespace {

TEST(NumberTextTest, SignOrBlankThenTheNearestWholeNumber) {
    struct Case {
        double value;
        std::string text;
    };
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {29, " 29"},
        {0, " 0"},
        {-1, "-1"},
        {2.5, " 3"},  // halves away from zero
        {-2.5, "-3"},
        {-0.4, " 0"},  // rounds to zero, which takes the blank
        {std::numeric_limits<double>::quiet_NaN(), " 0"},
        // Beyond a long long: the nearest one it holds, not undefined behaviour.
        {1e30, " 9200000000000000000"},
        {-1e30, "-9200000000000000000"},
        {kInfinity, " 9200000000000000000"},
        {-kInfinity, "-9200000000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace vantrell::model
