// vantrell --help and --version, run as the real program: the text on
// standard output, status 0, and nothing else done, not even the ports map
// read (a broken one is there to prove it).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/pty_session.hpp"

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
    const char* option;
    const char* pattern;  // the whole of standard output
};

const Asked kAsked[] = {
    {"--help",
     "Usage: vantrell van20\\.cfg [^]*vantrell LOCAL [^]*vantrell TEXT [^]*vantrell SETUP [^]*vantrell CONSOLE [^]*"
     "DOOR32\\.SYS[^]*vantrell\\.ports [^]*telnet [^]*vantrell\\.err [^]*vantrell\\.sock [^]*vantrell\\(1\\)[^]*\n"},
    {"--version", "vantrell \\(Vantrell Door\\) [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"},
};

TEST_F(InformationTest, PrintsItsTextAndTouchesNothingElse) {
    for (const Asked& asked : kAsked) {
        SCOPED_TRACE(asked.option);
        DoorProcess door(node.path(), {asked.option});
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

// On the sysop's terminal: the text and nothing more, no screen cleared, no
// mode changed.
TEST_F(InformationTest, OnATerminalOnlyTheTextArrives) {
    for (const Asked& asked : kAsked) {
        SCOPED_TRACE(asked.option);
        PtySession door(node.path(), {asked.option});
        ASSERT_EQ(door.waitForExit(), 0);
        // The terminal's own output processing turns each LF into CR LF.
        const std::string output = std::regex_replace(door.output(), std::regex("\r\n"), "\n");
        EXPECT_TRUE(std::regex_match(output, std::regex(asked.pattern))) << visible(door.output());
        EXPECT_EQ(door.output().find('\x1b'), std::string::npos) << "no terminal control sequence";
        EXPECT_TRUE(sameModes(door.modesNow(), door.modesBefore()));
    }
}

// Only the option alone asks for it: anything else is a command tail, here a
// caller's run that stops at the broken ports map.
TEST_F(InformationTest, WithAnythingBesideItItIsACommandTail) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help", "van20.cfg"}, {"--HELP"}, {"-h"}, {"--version "}}) {
        SCOPED_TRACE(arguments.front());
        DoorProcess door(node.path(), arguments);
        EXPECT_EQ(door.waitForExit(), 2);
        EXPECT_NE(door.errors().find("vantrell.ports line 1"), std::string::npos) << door.errors();
    }
}

}  // namespace
