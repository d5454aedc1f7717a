#pragma once
// Text without the blanks around it.
#include <string_view>

namespace vantrell::model {

// `text` without the leading and trailing characters found in `blanks`.
inline std::string_view trimBlanks(std::string_view text, std::string_view blanks = " ") {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace vantrell::model
