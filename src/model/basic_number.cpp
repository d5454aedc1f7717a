#include "model/basic_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace vantrell::model {

namespace {

// Written exponents are clamped well beyond what a double can hold, so a long
// run of exponent digits cannot overflow the count.
constexpr long long kExponentLimit = 1'000'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// &H, &O and bare & numbers. Digits past 64 bits saturate; the wrap to 16 and
// 32 bits mirrors BASIC's integer and long constants.
double radixValue(std::string_view text) {
    std::uint64_t radix = 8;
    if (!text.empty() && (text.front() == 'H' || text.front() == 'h')) {
        radix = 16;
        text.remove_prefix(1);
    } else if (!text.empty() && (text.front() == 'O' || text.front() == 'o')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    bool saturated = false;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(digitValue(c));
        if (digit >= radix) break;
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) saturated = true;
        if (saturated) continue;
        value = value * radix + digit;
    }
    if (saturated) return static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    if (value <= 0xFFFF) return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    if (value <= 0xFFFFFFFF) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<double>(value);
}

double decimalValue(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // The mantissa's digits without the point; `pointShift` counts the
    // digits after the point so the value is digits * 10^(exponent - shift).
    std::string digits;
    long long pointShift = 0;
    while (i < text.size() && isDigit(text[i])) {
        if (!(digits.empty() && text[i] == '0')) digits.push_back(text[i]);
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            if (!(digits.empty() && text[i] == '0')) digits.push_back(text[i]);
            ++pointShift;
            ++i;
        }
    }
    // No significant digit: no number, or one that is zero.
    if (digits.empty()) return 0.0;

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        // Without digits the letter is not part of the number.
        while (j < text.size() && isDigit(text[j])) {
            if (exponent < kExponentLimit) exponent = exponent * 10 + (text[j] - '0');
            ++j;
        }
        if (negativeExponent) exponent = -exponent;
    }
    exponent -= pointShift;

    std::string normal = digits + "e" + std::to_string(exponent);
    double value = 0;
    auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // The magnitude's decimal order decides between overflow and underflow.
        long long order = exponent + static_cast<long long>(digits.size());
        value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (value == 0) return 0.0;  // BASIC has no negative zero
    return negative ? -value : value;
}

}  // namespace

double basicValue(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    if (text.front() == '&') return radixValue(text.substr(1));
    return decimalValue(text);
}

}  // namespace vantrell::model
