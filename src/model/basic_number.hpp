#pragma once
#include <string_view>

namespace vantrell::model {

// The numeric value of a text as BASIC's VAL reads it: blanks and tabs in
// front are skipped, then the longest leading number is taken (sign, digits,
// decimal point, fraction, an exponent with E or D). "&H1F" and "&O17" (or
// "&17") are hexadecimal and octal integers, wrapping to a signed 16-bit
// value up to &HFFFF and a signed 32-bit one up to &HFFFFFFFF as BASIC does.
// A text that does not begin with a number is 0. Values too large for a
// double are infinite, never an error.
double basicValue(std::string_view text);

}  // namespace vantrell::model
