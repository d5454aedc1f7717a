// The built program run from the drop files boards of today write, each in
// its own form, with the caller on a pty that vantrell.ports names: the
// caller gets the door and the sysop's status bar shows the caller's speed
// and minutes as the board meant them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <termios.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/watched_screen.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::AnyOf;
using ::testing::Eq;

const std::vector<std::string> kAnnouncement = {"Tonight: the door is open."};
const std::string kContinue = "] to continue...";

struct BoardCase {
    const char* name;
    std::string fileName;
    std::string version;  // the WILDCAT! version van20.cfg gives
    std::string bytes;
    std::string portsWord;  // the vantrell.ports line's word for the pty
    std::string speedLabel;
    speed_t lineSpeed;
};

void PrintTo(const BoardCase& board, std::ostream* out) { *out << board.name; }

// Synchronet's CALLINFO.BBS: speed code 7, its DTE rate on line 31, a flag
// on line 32.
std::string synchronetCallInfo() {
    std::vector<std::string> lines(35, "0");
    auto line = [&lines](int n) -> std::string& { return lines[static_cast<std::size_t>(n - 1)]; };
    line(1) = "Carl Caller";
    line(2) = "7";
    line(5) = "58";
    line(27) = "8N1";
    line(28) = "REMOTE";
    line(29) = "COM1";
    line(31) = "57600";
    line(32) = "FALSE";
    return crlfLines(lines);
}

// The files WWIV 5.9 writes, byte for byte.
const std::string kWwivCallInfo =
    "Carl Caller\r\n3\r\n \r\n10\r\n58\r\nCOLOR\r\nX\r\n2\r\n786\r\n13:07\r\n0\r\nABCD\r\n0\r\n0\r\n0\r\n"
    "0\r\n555-123-4567\n01/04/27 00:01\nEXPERT\nN\n01/04/27\n2\n25\n1\n0\n0\n8N1\nREMOTE\n1\n01/01/80\r\n"
    "38400\r\n";
const std::string kWwivDoorSys =
    "COM1\n38400\n8\n1\n38400\nY\nN\nN\nN\nCarl Caller\nSchenectady, NY\n555-123-4567\nCarl Caller\nX\n"
    "10\n2\n01/04/27\n3480\n58\nGR\n25\nN\n1,2,3\n0\n12/31/99\n2\nY\n0\n0\n0\n0\n01/01/80\n"
    "/root/wwiv/bbs/data\n/root/wwiv/bbs/gfiles\nSam Sysop\nCARL CALLER\n00:01\nY\nN\nN\n7\n0\n01/04/27\n"
    "13:07\n00:01\n99\n0\n0\n0\n\n6\n0\n";
const std::string kWwivDoor32 = "0\n4\n38400\nWWIV 5.9.0\n2\nCarl Caller\nCARL CALLER\n10\n3480\n1\n1\n";

class BoardDropFileTest : public ::testing::TestWithParam<BoardCase> {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        caller = CallerLine::onPty();
    }

    NodeDirectory node;
    std::unique_ptr<CallerLine> caller;
};

TEST_P(BoardDropFileTest, CallerGetsTheDoorAtTheBoardsSpeedAndMinutes) {
    const BoardCase& board = GetParam();
    node.writeAnnouncement(kAnnouncement);
    node.write(board.fileName, board.bytes);
    node.write("van20.cfg",
               crlfLines({"Night Owl BBS", "Sam", "Sysop", (node / board.fileName).string(), "NO", board.version}));
    node.write("vantrell.ports", board.portsWord + "=" + caller->portTarget() + "\n");
    DoorProcess door(node.path(), {(node / "van20.cfg").string()});

    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door.errors();
    // The line runs at the board's speed while the door has it.
    const std::optional<termios> modes = caller->lineModes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(::cfgetospeed(&*modes), board.lineSpeed);
    WatchedScreen screen(node.path());
    ASSERT_TRUE(screen.attached());
    caller->send("\r");
    ASSERT_EQ(door.waitForExit(), 0) << door.errors();
    EXPECT_EQ(door.errors(), "");
    EXPECT_FALSE(node.read("vantrell.err").has_value());

    const std::vector<std::string> rows = screen.lastRows();
    ASSERT_EQ(rows.size(), 25u);
    // 58 minutes left: the call ends a minute early, and a second may pass.
    EXPECT_THAT(rows[23], AnyOf(Eq(statusBarTop("Carl Caller", board.speedLabel, 57)),
                                Eq(statusBarTop("Carl Caller", board.speedLabel, 56))));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardDropFileTest,
    ::testing::Values(BoardCase{"SynchronetCallInfo", "CALLINFO.BBS", "2", synchronetCallInfo(), "COM1", "57600",
                                B57600},
                      BoardCase{"WwivCallInfo", "callinfo.bbs", "2", kWwivCallInfo, "COM1", "9600", B9600},
                      BoardCase{"WwivDoorSys", "door.sys", "3", kWwivDoorSys, "COM1", "38400", B38400},
                      BoardCase{"WwivDoor32", "door32.sys", "2", kWwivDoor32, "DOOR32", "38400", B38400}),
    [](const ::testing::TestParamInfo<BoardCase>& param) { return std::string(param.param.name); });

}  // namespace
