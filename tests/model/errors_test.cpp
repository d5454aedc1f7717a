#include "model/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::model {
namespace {

// The error trap shows its own wording for four numbers; every number has
// the run-time error text the reports use, and one it does not know says so.
TEST(ErrorTexts, TextAndTrapMessageOfEachNumber) {
    struct Case {
        int number;
        const char* text;
        const char* trapMessage;
    };
    const Case cases[] = {
        // The trap's own wording, unchanged on both screens.
        {53, "File not found", "File not found"},
        {57, "Device I/O error", "Comm Port I/O Error"},
        {64, "Bad file name", "Bad file name specified"},
        {70, "Permission denied", "Permission denied"},
        // Numbers the trap shows no message for still have their text.
        {24, "Device timeout", ""},
        {62, "Input past end of file", ""},
        {68, "Device unavailable", ""},
        {75, "Path/File access error", ""},
        {0, "Unprintable error", ""},
        {200, "Unprintable error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(errorText(c.number), c.text);
        EXPECT_EQ(trapMessage(c.number), c.trapMessage);
    }
}

TEST(ErrorTexts, ReportNamesTheSubjectWhenKnown) {
    EXPECT_EQ(errorReport(RunTimeError{kFileNotFound, "/bbs/node7/DOOR.SYS"}),
              "vantrell: error 53 (File not found): /bbs/node7/DOOR.SYS");
    EXPECT_EQ(errorReport(RunTimeError{kBufferOverflow}), "vantrell: error 69 (Communication-buffer overflow)");
}

// A subject may carry a file's bytes: a control byte never reaches the
// sysop's terminal or a log raw, and a line end never splits the report.
TEST(ErrorTexts, ReportShowsControlBytesOfTheSubjectEscaped) {
    EXPECT_EQ(errorReport(RunTimeError{kBadFileName, "DOOR.SYS: \x1b[2J\x1b]0;t\x07 \x7f end"}),
              "vantrell: error 64 (Bad file name): DOOR.SYS: \\x1b[2J\\x1b]0;t\\x07 \\x7f end");
    EXPECT_EQ(errorReport(RunTimeError{kBadFileNumber, "one\r\ntwo\nthree"}),
              "vantrell: error 52 (Bad file name or number): one  two three");
    EXPECT_EQ(errorReport(RunTimeError{kFileNotFound, "/bbs/caf\xc3\xa9/DOOR.SYS"}),
              "vantrell: error 53 (File not found): /bbs/caf\xc3\xa9/DOOR.SYS");
}

TEST(ErrorTexts, QuotedFileTextIsEscapedAndAtMost80Characters) {
    struct Case {
        const char* label;
        std::string text;
        std::string quoted;
    };
    const std::string x80(80, 'x');
    const auto escapes = [](int n) {
        std::string shown;
        for (int i = 0; i < n; ++i) shown += "\\x1b";
        return shown;
    };
    const Case cases[] = {
        {"plain text as it is", "COM5:", "COM5:"},
        {"empty", "", ""},
        {"80 characters whole", x80, x80},
        {"81 cut, with a mark", x80 + "y", std::string(77, 'x') + "..."},
        {"a screen clear", "\x1b[2J", "\\x1b[2J"},
        {"a title change", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a tab, DEL, a high byte", "a\tb\x7f\x9b", "a\\x09b\\x7f\\x9b"},
        {"a backslash doubled", "C:\\BBS", "C:\\\\BBS"},
        // An escape counts at its shown width and is never cut in two.
        {"escapes at the cut", std::string(75, 'x') + "\x1b\x1b", std::string(75, 'x') + "..."},
        {"escapes filling 80", std::string(76, 'x') + "\x1b", std::string(76, 'x') + "\\x1b"},
        {"a huge line of escapes", std::string(1 << 20, '\x1b'), escapes(19) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string quoted = quotedFileText(c.text);
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_LE(quoted.size(), kMostQuotedCharacters);
    }
}

TEST(ErrorTexts, ConcerningNamesTheSubjectOnlyWhereNoneIsKnown) {
    EXPECT_EQ(concerning("a.txt", [] { return 7; }), 7);
    const auto subjectOf = [](auto&& work) {
        try {
            concerning("outer.cfg", work);
        } catch (const RunTimeError& error) {
            return error.subject;
        }
        return std::string("<nothing thrown>");
    };
    EXPECT_EQ(subjectOf([] { throw RunTimeError{kFileNotFound}; }), "outer.cfg");
    EXPECT_EQ(subjectOf([] { concerning("inner.def", [] { throw RunTimeError{kInputPastEnd}; }); }), "inner.def");
}

}  // namespace
}  // namespace vantrell::model
