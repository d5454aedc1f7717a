/*
 * Checks how parseQuestionAnswer turns a typed line into one answer, or into nullopt when the line
 * doesn't hold exactly one field.
 */
#include "model/question_answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrell::model {
namespace {

struct AnswerCase {
    std::string_view line;
    std::optional<std::string> expected;  // nullopt: "Redo from start"
};

class ParseQuestionAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ParseQuestionAnswerTest, TakesTheFirstFieldOrRejects) {
    EXPECT_EQ(parseQuestionAnswer(GetParam().line), GetParam().expected) << "line: [" << GetParam().line << "]";
}

// An empty line is a valid empty answer, not a rejection. Quotes keep blanks and commas and may
// stay unclosed, but a comma or text after the closing quote rejects the line. Leading tabs go,
// yet a trailing tab stays.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseQuestionAnswerTest,
    ::testing::Values(AnswerCase{"  abc  ", "abc"}, AnswerCase{"\"a, b\"", "a, b"}, AnswerCase{"\"a, b\"  ", "a, b"},
                      AnswerCase{"\"abc", "abc"}, AnswerCase{"  \" padded \"", " padded "}, AnswerCase{"\"\"", ""},
                      AnswerCase{"a,b", std::nullopt}, AnswerCase{"\"a\" x", std::nullopt},
                      AnswerCase{"\"a\",", std::nullopt}, AnswerCase{"", ""}, AnswerCase{"   ", ""},
                      AnswerCase{"\t x", "x"}, AnswerCase{"a ,", std::nullopt}, AnswerCase{",", std::nullopt},
                      AnswerCase{"a \"b\"", "a \"b\""}, AnswerCase{"C:\\WC\\Callinfo.bbs", "C:\\WC\\Callinfo.bbs"},
                      AnswerCase{"x\t", "x\t"}));

}  // namespace
}  // namespace vantrell::model
