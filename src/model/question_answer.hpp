#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vantrell::model {

// The first field of an answer to a question: leading blanks and tabs are
// skipped; a field that starts with a quotation mark runs to the closing mark
// (or the line end) and may hold commas; otherwise it runs to the first comma
// and loses its trailing blanks. nullopt when anything but blanks follows
// the field ("Redo from start").
std::optional<std::string> parseQuestionAnswer(std::string_view line);

}  // namespace vantrell::model
