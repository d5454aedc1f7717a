#include "model/ascii_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::model {
namespace {

TEST(AsciiCaseTest, UpperCasesOnlyTheLettersAToZ) {
    struct Case {
        std::string text;
        std::string upper;
    };
    const Case cases[] = {
        {"local", "LOCAL"},
        {"Setup 19200", "SETUP 19200"},
        {"", ""},
        // The neighbours of a and z, and code page 437 letters, are left alone.
        {"`az{@AZ[", "`AZ{@AZ["},
        {"\x82\x87\xa4\xe1", "\x82\x87\xa4\xe1"},
    };
    for (const Case& c : cases) EXPECT_EQ(upperCasedAscii(c.text), c.upper) << c.text;
}

}  // namespace
}  // namespace vantrell::model
