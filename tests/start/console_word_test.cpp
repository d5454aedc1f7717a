/*
 * Checks that the word CONSOLE, in any case, selects the console and its node directory, "." when
 * none follows, while other tails give no value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "start/startup.hpp"

namespace vantrell::testing {
namespace {

using start::commandTail;
using start::consoleDirectory;

TEST(ConsoleWord, SelectsTheConsoleInAnyCaseWithItsNodeDirectory) {
    const struct {
        std::string tail;
        std::optional<std::string> directory;
    } cases[] = {
        {"CONSOLE", "."},
        {"console", "."},
        {"Console   ", "."},
        {"CONSOLE /bbs/node3", "/bbs/node3"},
        {"console   /bbs/My Node  ", "/bbs/My Node"},
        {"CONSOLE.CFG", std::nullopt},  // a configuration file's path
        {"CONSOLES", std::nullopt},
        {"CONSOL", std::nullopt},
        {"LOCAL", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(consoleDirectory(c.tail), c.directory) << '"' << c.tail << '"';

    // The tail becomes "console /bbs/node3": commandTail drops the blanks in front, so the word is
    // still found.
    const char* const argv[] = {"vantrell", "  console", "/bbs/node3"};
    EXPECT_EQ(consoleDirectory(commandTail(3, argv)), "/bbs/node3");
}

}  // namespace
}  // namespace vantrell::testing
