// vantrell --help and --version (-h, -V), and a mistyped option or the bare
// name at a shell, run as the real program. Help and version: the text on
// standard output, status 0, and nothing else done, not even the ports map
// read (a broken one is there to prove it).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/pty_session.hpp"
#include "support/utility_run.hpp"

namespace {

using namespace vantrell::e2e;

class InformationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        node.write("vantrell.ports", "this line is no port\n");
    }

    std::set<std::string> filesOfTheNode() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(node.path())) names.insert(entry.path().filename().string());
        return names;
    }

    NodeDirectory node;
};

struct Asked {
    std::vector<const char*> options;  // each alone asks for the same text
    const char* pattern;               // the whole of standard output
};

const char* const kUsagePattern =
    "Usage: vantrell van20\\.cfg [^]*vantrell LOCAL [^]*vantrell TEXT [^]*vantrell SETUP [^]*vantrell CONSOLE [^]*"
    "DOOR32\\.SYS[^]*vantrell\\.ports [^]*telnet [^]*vantrell\\.err [^]*vantrell\\.sock [^]*vantrell\\(1\\)[^]*\n";

const Asked kAsked[] = {
    {{"--help", "-h"}, kUsagePattern},
    {{"--version", "-V"}, "vantrell \\(Vantrell Door\\) [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"},
};

TEST_F(InformationTest, PrintsItsTextAndTouchesNothingElse) {
    for (const Asked& asked : kAsked) {
        for (const char* option : asked.options) {
            SCOPED_TRACE(option);
            DoorProcess door(node.path(), {option});
            ASSERT_EQ(door.waitForExit(), 0) << door.errors();
            EXPECT_TRUE(std::regex_match(door.output(), std::regex(asked.pattern))) << door.output();
            EXPECT_EQ(door.errors(), "");
            for (const std::string& line : splitRows(door.output())) {
                EXPECT_LE(line.size(), 79u) << "wraps on an 80-column terminal: " << line;
            }
            EXPECT_EQ(filesOfTheNode(), (std::set<std::string>{"vantrell.ports", "door.out", "door.log"}))
                << "no vantrell.err, nothing written";
        }
    }
}

// On the sysop's terminal: the text and nothing more, no screen cleared, no
// mode changed.
TEST_F(InformationTest, OnATerminalOnlyTheTextArrives) {
    for (const Asked& asked : kAsked) {
        for (const char* option : asked.options) {
            SCOPED_TRACE(option);
            PtySession door(node.path(), {option});
            ASSERT_EQ(door.waitForExit(), 0);
            // The pty's reader is a thread of its own: the program may have
            // ended before the reader took the last of its text.
            // The terminal's own output processing turns each LF into CR LF.
            const auto whole = [&] {
                return std::regex_match(std::regex_replace(door.output(), std::regex("\r\n"), "\n"),
                                        std::regex(asked.pattern));
            };
            EXPECT_TRUE(eventually(whole)) << visible(door.output());
            EXPECT_EQ(door.output().find('\x1b'), std::string::npos) << "no terminal control sequence";
            EXPECT_TRUE(sameModes(door.modesNow(), door.modesBefore()));
        }
    }
}

// Any other argument beginning with '-' is a person at a shell, as no board
// passes such a path: the usage on standard error, status 2, and nothing
// read or written (the broken ports map is never looked at).
TEST_F(InformationTest, AnyOtherDashArgumentGetsTheUsageAndStatus2) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus"},
                                                      {"-x"},
                                                      {"-"},
                                                      {"--HELP"},
                                                      {"--version "},
                                                      {"--help", "van20.cfg"},
                                                      {"van20.cfg", "-V"}}) {
        SCOPED_TRACE(arguments.front() + " (" + std::to_string(arguments.size()) + " arguments)");
        DoorProcess door(node.path(), arguments);
        EXPECT_EQ(door.waitForExit(), 2);
        EXPECT_EQ(door.output(), "");
        EXPECT_TRUE(std::regex_match(door.errors(), std::regex(kUsagePattern))) << door.errors();
        EXPECT_EQ(filesOfTheNode(), (std::set<std::string>{"vantrell.ports", "door.out", "door.log"}))
            << "no vantrell.err, nothing written";
    }
}

// Without a leading '-' it is a command tail, here a caller's run that stops
// at the broken ports map.
TEST_F(InformationTest, WithoutALeadingDashItIsACommandTail) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"help"}, {"/?"}, {"van20.cfg", "x-y"}}) {
        SCOPED_TRACE(arguments.front());
        DoorProcess door(node.path(), arguments);
        EXPECT_EQ(door.waitForExit(), 2);
        EXPECT_NE(door.errors().find("vantrell.ports line 1"), std::string::npos) << door.errors();
    }
}

// No argument at all is what a misconfigured board passes: error 52 in
// vantrell.err as ever. The usage comes too, on standard error, only when
// that is a terminal a sysop typed at (a shell with job control).
class BareNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    }
    void expectError52Logged() const {
        const std::string log = vantrell::testing::readFileBytes(node.path() / "vantrell.err").value_or("");
        EXPECT_NE(log.find("ERROR 52"), std::string::npos) << log;
    }
    NodeDirectory node;
};

TEST_F(BareNameTest, WithoutATerminalOnlyError52) {
    DoorProcess door(node.path(), {});
    EXPECT_EQ(door.waitForExit(), 0);
    expectError52Logged();
    EXPECT_EQ(door.errors().find("Usage:"), std::string::npos) << door.errors();
}

TEST_F(BareNameTest, OnABoardsPtyOnlyError52) {
    // The door as the first command of its session: what a board's forkpty
    // does, so the terminal may be a caller's.
    PtySession door(node.path(), {});
    EXPECT_EQ(door.waitForExit(), 0);
    expectError52Logged();
    EXPECT_EQ(door.output().find("Usage:"), std::string::npos) << visible(door.output());
}

TEST_F(BareNameTest, AtASysopsShellTheUsageFollows) {
    if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane(node.path(), {});
    ASSERT_EQ(pane.waitForExit(), 0) << pane.screen();
    // Its last line: the rest has scrolled off the 25 rows.
    EXPECT_TRUE(pane.waitFor("The manual page vantrell(1) tells the rest")) << pane.screen();
    expectError52Logged();
}

}  // namespace
