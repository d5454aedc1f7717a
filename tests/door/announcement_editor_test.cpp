/*
 * Runs the announcement editor from start to finish on a scripted machine and judges it by its
 * exit status, the rows on the screen and the bytes left in vantrell.txt. Each test works in a
 * directory of its own, and input comes either as typed keys or, with forUtility(false), as
 * scripted lines. A run needs ten lines before anything is saved. Status 0 means saved, 1 a break,
 * 2 a script that ended early and 3 a file that could not be written.
 */
#include "door/announcement_editor.hpp"

#include <gtest/gtest.h>

#include "support/scripted_machine.hpp"
#include "support/utility_run.hpp"

namespace vantrell::door {

using door::formatAnnouncementFile;
using door::kAnnouncementLines;
using door::runEditor;
namespace {

using testing::exitStatusOf;
using testing::readFileBytes;
using testing::ScopedWorkDirectory;
using testing::ScriptedMachine;
using testing::writeFileBytes;

// Three blanks stand over the " 1:" in front of each line, then a digit marks every tenth column
// of text up to 70: 73 characters in all.
const std::string kRuler = "   ---------1---------2---------3---------4---------5---------6---------7";
// Differs from anything the tests enter, so finding it afterwards proves that the file was not
// touched.
const std::string kOldFile = "old announcement\r\n";

class AnnouncementEditorTest : public ::testing::Test {
protected:
    std::optional<std::string> savedFile() const { return readFileBytes(dir_.path() / "vantrell.txt"); }
    void keepOldFile() const { writeFileBytes(dir_.path() / "vantrell.txt", kOldFile); }

    // runEditor is given no path: it uses vantrell.txt in the current directory, so this member
    // has to exist before the editor runs.
    ScopedWorkDirectory dir_;
};

TEST_F(AnnouncementEditorTest, TypedSessionShowsTheFormAndSavesTheLinesAsTyped) {
    keepOldFile();
    auto machine = ScriptedMachine::forUtility();
    const std::vector<std::string> typed = {
        "  Welcome, callers!", "\"quoted\", with commas", "", "line 4", "", "", "", "", "", "the end  "};
    for (const std::string& line : typed) machine.typeLine(line);
    // Must be gone from the rows compared below, which shows that the editor clears the screen
    // first.
    machine.screen().write("left over from before", true);

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 0);
    // Line n stands in row n + 5, so the ten lines fill rows 6 to 15. The rows compare without
    // trailing blanks: "the end  " shows as "10:the end" here but keeps its two blanks in the
    // file.
    EXPECT_EQ(machine.rows(1, 17),
              (std::vector<std::string>{"Vantrell door editor.....", "", "Enter up to 10 lines for your announcement.",
                                        "", kRuler, " 1:  Welcome, callers!", " 2:\"quoted\", with commas",
                                        " 3:", " 4:line 4", " 5:", " 6:", " 7:", " 8:", " 9:", "10:the end", "", ""}));
    EXPECT_EQ(kRuler.size(), 73u);
    EXPECT_EQ(machine.screen().cursorRow(), 17);
    EXPECT_EQ(machine.screen().at(1, 1).fg, 7);
    EXPECT_EQ(machine.screen().at(1, 1).bg, 0);
    // Quotes, commas and outer blanks are saved as typed, and an empty line still gets its CR LF,
    // so the file has ten line ends however little was entered.
    EXPECT_EQ(savedFile(),
              "  Welcome, callers!\r\n\"quoted\", with commas\r\n\r\nline 4\r\n\r\n\r\n\r\n\r\n\r\n"
              "the end  \r\n");
    EXPECT_TRUE(machine.errors.empty());
}

TEST_F(AnnouncementEditorTest, TenEmptyLinesMakeTwentyBytes) {
    auto machine = ScriptedMachine::forUtility(false);
    for (int i = 0; i < 10; ++i) machine.scriptLine("");

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 0);
    // Ten lines of CR and LF only, 10 x 2 = 20 bytes; an empty announcement is saved, not refused.
    EXPECT_EQ(savedFile(), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

TEST_F(AnnouncementEditorTest, ScriptedLinesAreCutTo255AndEchoed) {
    auto machine = ScriptedMachine::forUtility(false);
    machine.scriptLine(std::string(300, 'x'));
    for (int i = 2; i <= 10; ++i) machine.scriptLine("line " + std::to_string(i));

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 0);
    std::string expected = std::string(255, 'x') + "\r\n";
    for (int i = 2; i <= 10; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(savedFile(), expected);
    // The echo is a PRINT: too long for the rest of the row, it starts a new one.
    EXPECT_EQ(machine.rows(6, 7), (std::vector<std::string>{" 1:", std::string(80, 'x')}));
    EXPECT_EQ(machine.rows(10, 11), (std::vector<std::string>{std::string(15, 'x'), " 2:line 2"}));
}

TEST_F(AnnouncementEditorTest, ScriptedLinesLoseTheirControlCharacters) {
    auto machine = ScriptedMachine::forUtility(false);
    // CR, ESC, tab and the form feeds below are dropped one by one. The "[1m" after the ESC is
    // ordinary text and stays, harmless without it.
    machine.scriptLine("one\rtwo\x1b[1m\t!");
    for (int i = 2; i <= 10; ++i) machine.scriptLine("line " + std::to_string(i) + "\x0c");

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 0);
    std::string expected = "onetwo[1m!\r\n";
    for (int i = 2; i <= 10; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(savedFile(), expected);
    EXPECT_EQ(machine.row(6), " 1:onetwo[1m!");
}

// One announcement for every node: the node's vantrell.txt is a link to it.
TEST_F(AnnouncementEditorTest, SavesThroughALinkToTheSharedAnnouncement) {
    std::filesystem::create_directory(dir_.path() / "shared");
    writeFileBytes(dir_.path() / "shared" / "vantrell.txt", kOldFile);
    // The target is relative to the directory the link is in, not to the current one.
    std::filesystem::create_symlink("shared/vantrell.txt", dir_.path() / "vantrell.txt");
    auto machine = ScriptedMachine::forUtility(false);
    for (int i = 1; i <= 10; ++i) machine.scriptLine("line " + std::to_string(i));

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 0);
    // Putting a new file in place under the link's own name would leave this node with a private
    // copy and the shared file unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "vantrell.txt"));
    std::string expected;
    for (int i = 1; i <= 10; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(readFileBytes(dir_.path() / "shared" / "vantrell.txt"), expected);
}

TEST_F(AnnouncementEditorTest, ScriptEndingEarlyWritesNothing) {
    keepOldFile();
    auto machine = ScriptedMachine::forUtility(false);
    // One line short: the read of the tenth finds nothing, and the nine already taken must not
    // reach the file.
    for (int i = 0; i < 9; ++i) machine.scriptLine("only nine");

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 2);
    EXPECT_EQ(savedFile(), kOldFile);
    ASSERT_EQ(machine.errors.size(), 1u);
    EXPECT_NE(machine.errors[0].find("TEXT"), std::string::npos) << machine.errors[0];
}

TEST_F(AnnouncementEditorTest, BreakLeavesTheOldFile) {
    keepOldFile();
    auto machine = ScriptedMachine::forUtility();
    for (int i = 0; i < 4; ++i) machine.typeLine("typed");
    machine.type("half a line\x03");

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 1);
    EXPECT_EQ(machine.row(10), " 5:half a line");
    EXPECT_EQ(machine.row(11), "*Break*");
    EXPECT_EQ(machine.errors, std::vector<std::string>{"TEXT: *Break*; nothing was written"});
    EXPECT_EQ(savedFile(), kOldFile);
}

TEST_F(AnnouncementEditorTest, FileThatCannotBeReplacedIsReportedAndKept) {
    // A directory that is not empty, under the file's name, can be neither opened for writing nor
    // replaced by a file. The file inside shows that it was not cleared away to make room.
    std::filesystem::create_directory(dir_.path() / "vantrell.txt");
    writeFileBytes(dir_.path() / "vantrell.txt" / "inside", "kept");
    auto machine = ScriptedMachine::forUtility(false);
    for (int i = 0; i < 10; ++i) machine.scriptLine("x");

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 3);
    EXPECT_EQ(readFileBytes(dir_.path() / "vantrell.txt" / "inside"), "kept");
    ASSERT_EQ(machine.errors.size(), 1u);
    const std::string& message = machine.errors[0];
    EXPECT_NE(message.find("TEXT"), std::string::npos) << message;
    EXPECT_NE(message.find("vantrell.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("unchanged"), std::string::npos) << message;
}

TEST_F(AnnouncementEditorTest, VanishedDirectoryIsReported) {
    const std::filesystem::path gone = dir_.path() / "gone";
    std::filesystem::create_directory(gone);
    // The process stands in a directory that is then removed, so no file can be created under a
    // relative name. All ten lines are supplied, which leaves the save as the only step that can
    // fail.
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    auto machine = ScriptedMachine::forUtility(false);
    for (int i = 0; i < 10; ++i) machine.scriptLine("x");

    EXPECT_EQ(exitStatusOf([&] { runEditor(machine); }), 3);
    ASSERT_EQ(machine.errors.size(), 1u);
    EXPECT_NE(machine.errors[0].find("could not write vantrell.txt"), std::string::npos) << machine.errors[0];
}

TEST(FormatAnnouncementFileTest, EndsEveryLineWithCrLf) {
    // Only three elements are given; the other seven are empty strings, and each adds one of the
    // seven bare CR LF pairs expected below.
    std::array<std::string, kAnnouncementLines> lines{"a", "", " b, \"c\" "};
    EXPECT_EQ(formatAnnouncementFile(lines), "a\r\n\r\n b, \"c\" \r\n" + std::string("\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));
}

}  // namespace
}  // namespace vantrell::door
