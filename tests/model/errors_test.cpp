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
