/*
 * Drives the setup program through a fake machine and checks three outcomes: the rows on its
 * screen, the exit status and the bytes of van20.cfg. Answers are queued before the run, either as
 * script lines or as key presses, and runSetup then takes them in question order, so a test must
 * queue exactly as many as the path it expects will ask for. The lock tests call askSetupQuestions
 * directly and look at the returned DoorConfig, while formatConfigFile is checked alone for the
 * file layout.
 */
#include "door/setup_program.hpp"

#include <gtest/gtest.h>

#include "support/scripted_machine.hpp"
#include "support/utility_run.hpp"

namespace vantrell::door {

using door::askSetupQuestions;
using door::formatConfigFile;
using door::runSetup;
using state::DoorConfig;
namespace {

using namespace std::string_literals;

using testing::exitStatusOf;
using testing::readFileBytes;
using testing::ScopedWorkDirectory;
using testing::ScriptedMachine;
using testing::writeFileBytes;

const std::string kOldFile = "Old BBS\r\nA\r\nB\r\nC:\\OLD\\DOOR.SYS\r\nNO\r\n3\r\n";

class SetupProgramTest : public ::testing::Test {
protected:
    // An absent file gives an empty optional, which keeps "nothing was written" apart from an
    // empty file.
    std::optional<std::string> savedFile() const { return readFileBytes(dir_.path() / "van20.cfg"); }
    void keepOldFile() const { writeFileBytes(dir_.path() / "van20.cfg", kOldFile); }

    // runSetup is given no path, so the tests find its file here only while this directory is the
    // current one.
    ScopedWorkDirectory dir_;
};

// Seven answers make six lines: the "y" itself is not saved, and the speed 19200 takes the place
// that holds NO when the port is not locked.
TEST_F(SetupProgramTest, ScriptedSessionShowsTheQuestionsAndSavesSixLines) {
    auto machine = ScriptedMachine::forUtility(false);
    for (const char* answer : {"The Dragon's Lair", "John", "Smith", "C:\\WC\\Callinfo.bbs", "y", "19200", "2"}) {
        machine.scriptLine(answer);
    }

    EXPECT_EQ(exitStatusOf([&] { runSetup(machine); }), 0);
    EXPECT_EQ(
        machine.rows(1, 13),
        (std::vector<std::string>{
            "", "The Vantrell Door -- v2.0 -- Setup Program", "", "Enter your BBS name: ? The Dragon's Lair",
            "SYSOP First Name:? John", "SYSOP Last Name:? Smith",
            "Enter the PATH to either CALLINFO.BBS (Wildcat 2.x) or",
            "DOOR.SYS (Wildcat 3.x) EXAMPLE: C:\\WC\\Callinfo.bbs", "Enter PATH to data file:? C:\\WC\\Callinfo.bbs",
            "Do you want to lock your COM port (Y/N):? y", "What baud rate to lock at (19200 MAX):? 19200",
            "What version of WILDCAT! are you using (2 or 3):? 2", ""}));
    EXPECT_EQ(savedFile(), "The Dragon's Lair\r\nJohn\r\nSmith\r\nC:\\WC\\Callinfo.bbs\r\n19200\r\n2\r\n");
    EXPECT_TRUE(machine.errors.empty());
}

// Each answer is one line of the file: control characters in a scripted
// answer (a CR from a DOS editor, a tab, an escape) are dropped as typing
// drops them.
TEST_F(SetupProgramTest, ScriptedAnswersLoseTheirControlCharacters) {
    auto machine = ScriptedMachine::forUtility(false);
    // The answers are std::string with the s suffix because a const char* would end "Smi\0th" at
    // its NUL and lose the "th".
    for (std::string answer :
         {"Night\rOwl\x1b BBS"s, "Jo\the"s, "Smi\0th"s, "/bbs/DOOR\n.SYS"s, "\rn\x01"s, "3\r\x1a"s}) {
        machine.scriptLine(answer);
    }

    EXPECT_EQ(exitStatusOf([&] { runSetup(machine); }), 0);
    EXPECT_EQ(savedFile(), "NightOwl BBS\r\nJohe\r\nSmith\r\n/bbs/DOOR.SYS\r\nNO\r\n3\r\n");
    EXPECT_EQ(machine.row(4), "Enter your BBS name: ? NightOwl BBS");
}

struct LockCase {
    std::string answer;
    // When true, the test queues one more line, which the speed question has to consume.
    bool asksSpeed;
    std::string lockSpeed;
};

class SetupLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(SetupLockTest, OnlyYAsksForTheSpeed) {
    auto machine = ScriptedMachine::forUtility(false);
    for (const char* answer : {"BBS", "First", "Last", "/bbs/door.sys"}) machine.scriptLine(answer);
    machine.scriptLine(GetParam().answer);
    if (GetParam().asksSpeed) machine.scriptLine("abc");  // not checked
    // If the speed were asked for when it should not be, this line would go to that question and
    // leave none for the version.
    machine.scriptLine("7");                              // nor this

    const DoorConfig config = askSetupQuestions(machine);
    EXPECT_EQ(config.lockSpeed, GetParam().lockSpeed);
    EXPECT_EQ(config.bbsVersion, "7");
    EXPECT_FALSE(machine.inputLeft());
}

// Blanks and quotes around the y are ignored and case does not matter, but "yes" is not y and
// gives NO.
INSTANTIATE_TEST_SUITE_P(Answers, SetupLockTest,
                         ::testing::Values(LockCase{"y", true, "abc"}, LockCase{"Y", true, "abc"},
                                           LockCase{"  y  ", true, "abc"}, LockCase{"\"y\"", true, "abc"},
                                           LockCase{"yes", false, "NO"}, LockCase{"", false, "NO"},
                                           LockCase{"n", false, "NO"}, LockCase{"N", false, "NO"}));

// An unquoted comma splits the answer into two values, so the question is repeated; in quotes the
// comma is kept and the quotes do not reach the file.
TEST_F(SetupProgramTest, TypedAnswerWithACommaIsAskedAgain) {
    auto machine = ScriptedMachine::forUtility();
    machine.typeLine("Acme, Inc");
    machine.typeLine("\"Acme, Inc\"");
    for (const char* answer : {"Jane", "Doe", "/bbs/DOOR.SYS", "n", "3"}) machine.typeLine(answer);

    EXPECT_EQ(exitStatusOf([&] { runSetup(machine); }), 0);
    EXPECT_EQ(machine.rows(4, 7), (std::vector<std::string>{"Enter your BBS name: ? Acme, Inc", "", "Redo from start",
                                                            "Enter your BBS name: ? \"Acme, Inc\""}));
    EXPECT_EQ(machine.row(8), "SYSOP First Name:? Jane");
    EXPECT_EQ(savedFile(), "Acme, Inc\r\nJane\r\nDoe\r\n/bbs/DOOR.SYS\r\nNO\r\n3\r\n");
}

TEST_F(SetupProgramTest, BreakLeavesTheOldFile) {
    keepOldFile();
    auto machine = ScriptedMachine::forUtility();
    machine.typeLine("New BBS");
    // The \x03 is Ctrl-C, pressed in the second question after the first answer was already
    // accepted.
    machine.type("Jo\x03");

    EXPECT_EQ(exitStatusOf([&] { runSetup(machine); }), 1);
    EXPECT_EQ(machine.rows(5, 6), (std::vector<std::string>{"SYSOP First Name:? Jo", "*Break*"}));
    EXPECT_EQ(machine.errors, std::vector<std::string>{"SETUP: *Break*; nothing was written"});
    EXPECT_EQ(savedFile(), kOldFile);
}

TEST_F(SetupProgramTest, ScriptEndingEarlyWritesNothing) {
    auto machine = ScriptedMachine::forUtility(false);
    // The Y brings up the speed question, and the script runs out there.
    for (const char* answer : {"BBS", "First", "Last", "/bbs/door.sys", "Y"}) machine.scriptLine(answer);

    EXPECT_EQ(exitStatusOf([&] { runSetup(machine); }), 2);
    EXPECT_FALSE(savedFile().has_value());
    ASSERT_EQ(machine.errors.size(), 1u);
    EXPECT_NE(machine.errors[0].find("SETUP"), std::string::npos) << machine.errors[0];
}

TEST_F(SetupProgramTest, FileThatCannotBeReplacedIsReported) {
    // A directory with the file's name makes the write fail whatever permissions the test runs
    // with.
    std::filesystem::create_directory(dir_.path() / "van20.cfg");
    auto machine = ScriptedMachine::forUtility(false);
    for (const char* answer : {"BBS", "First", "Last", "/bbs/door.sys", "N", "3"}) machine.scriptLine(answer);

    EXPECT_EQ(exitStatusOf([&] { runSetup(machine); }), 3);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "van20.cfg"));
    ASSERT_EQ(machine.errors.size(), 1u);
    const std::string& message = machine.errors[0];
    EXPECT_NE(message.find("SETUP: could not write van20.cfg"), std::string::npos) << message;
    EXPECT_NE(message.find("unchanged"), std::string::npos) << message;
}

// The empty last name still takes up a line, so the values after it keep their positions, and the
// comma is written without quotes.
TEST(FormatConfigFileTest, WritesTheSixValuesInOrderWithCrLf) {
    DoorConfig config{"My BBS, Inc", "Jo", "", "C:\\WC\\DOOR.SYS", "NO", "3"};
    EXPECT_EQ(formatConfigFile(config), "My BBS, Inc\r\nJo\r\n\r\nC:\\WC\\DOOR.SYS\r\nNO\r\n3\r\n");
}

}  // namespace
}  // namespace vantrell::door
