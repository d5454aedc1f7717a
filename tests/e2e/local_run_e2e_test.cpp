// `vantrell LOCAL` as the sysop runs it: on a terminal (a tmux pane), and
// headless, with standard output a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::AnyOf;
using ::testing::Eq;

const std::vector<std::string> kAnnouncement = {
    "Welcome to the Night Owl!", "", "  Indented, with trailing blanks  ",
    "Box \xb0\xb1\xb2 and \x80\xe1",  // CP437 shades, C-cedilla, sharp s
};

// The announcement as the terminal shows it: CP437 drawn as Unicode, and
// trailing blanks invisible to a screen capture.
const std::vector<std::string> kAnnouncementOnScreen = {
    "Welcome to the Night Owl!",
    "",
    "  Indented, with trailing blanks",
    "Box \u2591\u2592\u2593 and \u00c7\u00df",
};

const std::string kPrompt = "Press [ENTER] to continue...";
const std::string kClosingLocal = "\u00ab Closing the WILDCAT! Door and Returning to BBS -- Please Wait \u00bb";

class LocalRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    }

    NodeDirectory node;
};

class LocalTerminalTest : public LocalRunTest {
protected:
    void SetUp() override {
        LocalRunTest::SetUp();
        if (IsSkipped()) return;
        if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    }

    static std::string localStatusBar(int minutes) { return statusBarTop("SysOp", "Local", minutes); }
};

TEST_F(LocalTerminalTest, ShowsTheAnnouncementAndStatusBarThenLeavesAtEnter) {
    node.writeAnnouncement(kAnnouncement);
    TmuxPane pane(node.path(), {"LOCAL"});

    ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.screen();
    std::vector<std::string> rows = pane.rows();
    std::vector<std::string> expected = titleRows();
    expected.insert(expected.end(), kAnnouncementOnScreen.begin(), kAnnouncementOnScreen.end());
    expected.insert(expected.end(), {"", kPrompt});
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_THAT(rows[23], AnyOf(Eq(localStatusBar(998)), Eq(localStatusBar(997))));
    EXPECT_EQ(rows[24], statusBarBottom());
    // Blue on light grey.
    const std::string bar = pane.colouredRow(24);
    EXPECT_NE(bar.find("\x1b[34m"), std::string::npos) << visible(bar);
    EXPECT_NE(bar.find("\x1b[47m"), std::string::npos) << visible(bar);

    pane.press("Enter");

    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    rows = pane.rows();
    expected.insert(expected.end(), {"", "\u00ab Turning control over to door program.... Meeoow \u00bb"});
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(expected.size())), expected);
    ASSERT_TRUE(pane.modesBefore().has_value());
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
}

// A terminal shorter than 25 rows: the top row says 80x25 is needed, the
// status bar keeps the bottom two rows with the prompt above it, and after
// the run standard error says it once more.
TEST_F(LocalTerminalTest, ShortTerminalSaysSoAndKeepsTheStatusBarAtTheBottom) {
    node.writeAnnouncement(kAnnouncement);
    TmuxPane::Options options;
    options.rows = 20;
    TmuxPane pane(node.path(), {"LOCAL"}, options);

    ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.screen();
    const std::vector<std::string> rows = pane.rows();
    EXPECT_NE(rows[0].find("80x25 needed, this terminal is 80x20"), std::string::npos) << pane.screen();
    EXPECT_THAT(rows[18], AnyOf(Eq(localStatusBar(998)), Eq(localStatusBar(997)))) << pane.screen();
    EXPECT_EQ(rows[19], statusBarBottom());

    pane.press("Enter");
    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    EXPECT_TRUE(pane.waitFor("vantrell: the sysop's terminal was 80x20, smaller than the 80x25")) << pane.screen();
}

// The rows of a pane from the first that reads `first`, `count` of them.
std::vector<std::string> rowsFrom(const std::vector<std::string>& rows, const std::string& first, std::size_t count) {
    const auto start = std::find(rows.begin(), rows.end(), first);
    if (start == rows.end()) return {};
    return std::vector<std::string>(start, start + std::min<long>(static_cast<long>(count), rows.end() - start));
}

const std::vector<std::string> kTrapLines53 = {"File not found", "Please notify SYSOP: Pgm failure in Vantrell Door",
                                               "Error  53 in line  0", "", kClosingLocal};

// The pane keeps the last screen (its alternate screen is off, as on a Linux
// console): the trap's lines stay, and the report comes once, after the
// terminal is restored, below everything the door drew. Its line end
// scrolls the screen by one row, so a first trap line in row 1 is gone.
void expectTrapLinesThenReport(const TmuxPane& pane, const std::string& report, std::size_t trapLinesKept = 5) {
    const std::vector<std::string> rows = pane.rows();
    const std::vector<std::string> kept(kTrapLines53.end() - static_cast<long>(trapLinesKept), kTrapLines53.end());
    EXPECT_EQ(rowsFrom(rows, kept.front(), kept.size()), kept) << pane.screen();
    const auto reported = [](const std::string& r) { return r.rfind("vantrell:", 0) == 0; };
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), reported), 1) << pane.screen();
    // A long path wraps onto the next row.
    std::string shown;
    for (auto row = std::find_if(rows.begin(), rows.end(), reported); row != rows.end(); ++row) shown += *row;
    EXPECT_EQ(shown, report) << pane.screen();
}

TEST_F(LocalTerminalTest, MissingAnnouncementIsReportedOnTheTerminal) {
    TmuxPane pane(node.path(), {"LOCAL"});

    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    expectTrapLinesThenReport(pane, "vantrell: error 53 (File not found): vantrell.txt");
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
}

// A caller's run whose caller-information file is missing ends at start:
// what the trap showed for the moment it ran is said again, with the file,
// once the sysop's terminal is back.
TEST_F(LocalTerminalTest, FailedCallerRunNamesTheFileAfterTheScreenCloses) {
    CallerSetup setup;
    setup.portTarget = "/dev/null";
    const std::string config = writeCallerSetup(node, setup);
    fs::remove(node / "DOOR.SYS");
    TmuxPane pane(node.path(), {config});

    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    expectTrapLinesThenReport(pane, "vantrell: error 53 (File not found): " + (node / "DOOR.SYS").string(), 4);
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
}

TEST_F(LocalTerminalTest, TerminationSignalAtThePromptRestoresTheTerminal) {
    node.writeAnnouncement(kAnnouncement);
    TmuxPane pane(node.path(), {"LOCAL"});
    ASSERT_TRUE(pane.waitFor(kPrompt)) << pane.screen();
    const std::optional<pid_t> pid = pane.doorPid();
    ASSERT_TRUE(pid.has_value());

    ::kill(*pid, SIGTERM);

    EXPECT_EQ(pane.waitForExit(), 128 + SIGTERM) << pane.screen();
    ASSERT_TRUE(pane.modesBefore().has_value());
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore()) << "the terminal's modes changed";
}

// Headless the final screen comes out as text; the missing file ends the
// run at once, so nothing waits for a keyboard there is not.
TEST_F(LocalRunTest, MissingAnnouncementHeadlessPrintsTheScreenAndLogsTheError) {
    node.write("vantrell.err", "an earlier failure\r\n");
    const std::time_t started = std::time(nullptr);
    DoorProcess door(node.path(), {"LOCAL"});

    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    const std::time_t ended = std::time(nullptr);

    std::vector<std::string> rows = splitRows(door.output());
    ASSERT_EQ(rows.size(), 25u) << door.output();
    std::vector<std::string> expected = titleRows();
    expected.insert(expected.end(), {"File not found", "Please notify SYSOP: Pgm failure in Vantrell Door",
                                     "Error  53 in line  0", "", kClosingLocal});
    expected.resize(23);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 23), expected);
    EXPECT_THAT(rows[23], AnyOf(Eq(statusBarTop("SysOp", "Local", 998)), Eq(statusBarTop("SysOp", "Local", 997))));
    EXPECT_EQ(rows[24], statusBarBottom());
    EXPECT_EQ(door.errors(), "vantrell: error 53 (File not found): vantrell.txt\n");

    const std::string log = node.read("vantrell.err").value_or("");
    const std::string earlier = "an earlier failure\r\n";
    ASSERT_EQ(log.substr(0, earlier.size()), earlier) << visible(log);
    const std::string added = log.substr(earlier.size());
    EXPECT_EQ(added.size(), 60u) << visible(added);
    EXPECT_TRUE(isErrorLogLine(added, 53, started, ended)) << visible(added);
}

// A link planted in the log's place: the trap's log step fails, which is
// reported on standard error, and the file the link points to keeps every
// byte (it is not cut at its Ctrl-Z nor written to).
TEST_F(LocalRunTest, ALinkInThePlaceOfTheLogIsNeverWrittenThrough) {
    const std::string precious = "keep\032these bytes\r\n";
    node.write("precious", precious);
    fs::create_symlink("precious", node / "vantrell.err");
    DoorProcess door(node.path(), {"LOCAL"});

    const std::optional<int> status = door.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_THAT(door.errors(), ::testing::HasSubstr("75")) << door.errors();
    EXPECT_EQ(node.read("precious"), precious);
    EXPECT_TRUE(fs::is_symlink(node / "vantrell.err"));
}

}  // namespace
