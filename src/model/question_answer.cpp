/*
 * Splits a typed answer into its first field and whatever follows it; one check at the end then
 * judges the remainder for quoted and plain fields alike.
 */
#include "model/question_answer.hpp"

namespace vantrell::model {

namespace {

constexpr std::string_view kBlanks = " ";
constexpr std::string_view kBlanksAndTabs = " \t";

}  // namespace

std::optional<std::string> parseQuestionAnswer(std::string_view line) {
    const std::size_t start = line.find_first_not_of(kBlanksAndTabs);
    // A blank answer is an empty field, not a refusal, and front() below needs a character.
    if (start == std::string_view::npos) return std::string();
    std::string_view rest = line.substr(start);

    std::string field;
    std::string_view after;
    if (rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return std::string(rest.substr(1));
        field = rest.substr(1, close - 1);
        after = rest.substr(close + 1);
    } else {
        const std::size_t comma = rest.find(',');
        std::string_view text = rest.substr(0, comma);
        const std::size_t last = text.find_last_not_of(kBlanks);
        field = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
        // The comma stays at the head of `after`, so both "12,5" and "12," are refused.
        if (comma != std::string_view::npos) after = rest.substr(comma);
    }
    if (after.find_first_not_of(kBlanks) != std::string_view::npos) return std::nullopt;
    return field;
}

}  // namespace vantrell::model
