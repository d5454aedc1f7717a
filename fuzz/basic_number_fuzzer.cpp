// BASIC's VAL over arbitrary text: never NaN, decided by the leading number
// alone, and equal to the C library's reading for plain decimal numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "model/basic_number.hpp"

using vantrell::fuzzing::check;
namespace model = vantrell::model;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for a text whose leading number strtod reads by the same rules: it
// starts (after blanks and tabs) with a sign, digit or point, and what
// follows the run of number characters is nothing strtod would read further
// (a hex float, INF, NAN) nor the D exponent only VAL knows.
bool plainDecimal(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    const char first = text[start];
    if (!(isDigit(first) || first == '+' || first == '-' || first == '.')) return false;
    const std::size_t after = text.find_first_not_of("+-.0123456789eE", start);
    return after == std::string_view::npos ||
           std::string_view("xXpPdDiInN").find(text[after]) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = model::basicValue(text);
    check(!std::isnan(value), "VAL gave NaN", text);

    // The longest leading number decides: a byte that no number holds, put
    // after the text, changes nothing.
    check(model::basicValue(text + ";") == value, "a byte after the number changed its value", text);

    if (plainDecimal(text)) {
        const double expected = std::strtod(text.c_str(), nullptr);
        // VAL has no negative zero; strtod's -0 compares equal to 0.
        check(value == expected,
              "VAL differs from strtod (" + std::to_string(value) + " against " + std::to_string(expected) + ")", text);
    }
    return 0;
}
