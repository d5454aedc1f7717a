/*
 * Checks how readConfig loads the six-line configuration file into the shared state s().config,
 * and which error number it fails with. The path travels through s().commandLine, so readFrom sets
 * that first and turns a thrown error into a number. The cases cover line ends and odd bytes,
 * unusable paths, a round trip through the setup program, and files that could block or flood the
 * reader. Those last ones run in a bounded child, so a wrong read fails the test instead of
 * hanging it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "door/setup_program.hpp"
#include "model/errors.hpp"
#include "setupfiles/config_file.hpp"
#include "support/bounded_child.hpp"
#include "support/door_fixture.hpp"

namespace vantrell::testing {

using setupfiles::readConfig;
namespace {

class ConfigFileTest : public DoorTest {
protected:
    // The error number readConfig fails with, or 0.
    int readFrom(const std::string& path) {
        s().commandLine = path;
        try {
            readConfig();
        } catch (const model::RunTimeError& failure) {
            return failure.number;
        }
        return 0;
    }
};

TEST_F(ConfigFileTest, ReadsSixLinesExactly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string board;
        std::string version;
    };
    // The NUL case passes its length, 21, because a string built from the bare literal would end
    // at the NUL. The case with an empty sixth line shows that a line may be empty as long as it
    // is there.
    const Case cases[] = {
        {"as the setup program writes it", "My BBS\r\nSam\r\nSmith\r\nC:\\WC\\DOOR.SYS\r\nNO\r\n3\r\n", "My BBS", "3"},
        {"last line without a line end", "B\r\nS\r\nS\r\nD\r\nNO\r\n3", "B", "3"},
        {"lone LF line ends", "B\nS\nS\nD\nNO\n3\n", "B", "3"},
        {"lines after the sixth are ignored", "B\r\nS\r\nS\r\nD\r\nNO\r\n2\r\njunk\x01\r\n", "B", "2"},
        {"blanks, commas and quotes stay", " \"A, B\" \r\nS\r\nS\r\nD\r\nNO\r\n 3\r\n", " \"A, B\" ", " 3"},
        {"NUL bytes are dropped", std::string("B\0B\r\nS\r\nS\r\nD\r\nNO\r\n3\r\n", 21), "BB", "3"},
        {"empty sixth line", "B\r\nS\r\nS\r\nD\r\nNO\r\n\r\n", "B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("van20.cfg", c.bytes);
        ASSERT_EQ(readFrom("van20.cfg"), 0);
        EXPECT_EQ(s().config.bbsName, c.board);
        EXPECT_EQ(s().config.bbsVersion, c.version);
        // NO is the fifth line in each case, so this catches lines that were split or joined
        // wrongly before it.
        EXPECT_EQ(s().config.lockSpeed, "NO");
    }
}

TEST_F(ConfigFileTest, Failures) {
    writeFile("five.cfg", "B\r\nS\r\nS\r\nD\r\nNO\r\n");
    // Six lines are present, but the \x1a at the start of the third ends the file there, so it
    // fails like the file with five lines.
    writeFile("ctrlz.cfg", "B\r\nS\r\n\x1aS\r\nD\r\nNO\r\n3\r\n");
    writeFile("empty.cfg", "");
    struct Case {
        std::string path;
        int error;
    };
    // Too few lines give 62, whatever the cause. A missing file, 53, is told apart from a missing
    // directory, 76, and an empty path, 52, from a path that names a directory, 75.
    for (const Case& c : {Case{"missing.cfg", 53}, Case{"", 52}, Case{"five.cfg", 62}, Case{"ctrlz.cfg", 62},
                          Case{"empty.cfg", 62}, Case{"nodir/van20.cfg", 76}, Case{".", 75}}) {
        EXPECT_EQ(readFrom(c.path), c.error) << c.path;
    }
}

TEST_F(ConfigFileTest, PathIsOpenedAsTyped) {
    writeFile("Node1.cfg", "B\r\nS\r\nS\r\nD\r\nNO\r\n3\r\n");
    EXPECT_EQ(readFrom("Node1.cfg"), 0);
    // Needs a file system that tells upper from lower case; elsewhere this name would open the
    // same file.
    EXPECT_EQ(readFrom("NODE1.CFG"), model::kFileNotFound);
}

TEST_F(ConfigFileTest, WhatSetupWritesReadsBackUnchanged) {
    machine.interactive = false;
    // The quotes keep the comma in the board name and are not stored, and the blanks around Sam
    // are dropped. The answer y is followed by a speed, which makes seven answers for six lines.
    machine.scriptLines = {"\"Joe's BBS, Node 1\"", "  Sam ", "Sysop", "/bbs/node1/DOOR.SYS", "y", "19200", "3"};
    EXPECT_EQ(run([&] { door::runSetup(machine); }), 0);
    // Clears the state setup worked with, so the values checked next can have come only from the
    // file.
    resetState();
    ASSERT_EQ(readFrom("van20.cfg"), 0);
    EXPECT_EQ(s().config.bbsName, "Joe's BBS, Node 1");
    EXPECT_EQ(s().config.sysopFirstName, "Sam");
    EXPECT_EQ(s().config.sysopLastName, "Sysop");
    EXPECT_EQ(s().config.dropFilePath, "/bbs/node1/DOOR.SYS");
    EXPECT_EQ(s().config.lockSpeed, "19200");
    EXPECT_EQ(s().config.bbsVersion, "3");

    // After n no speed is asked for, so six answers are enough and the line reads NO. Empty
    // answers still write their line ends, without which the file would be too short to read back.
    machine.scriptLines = {"", "", "", "", "n", ""};
    EXPECT_EQ(run([&] { door::runSetup(machine); }), 0);
    ASSERT_EQ(readFrom("van20.cfg"), 0);
    EXPECT_EQ(s().config.bbsName, "");
    EXPECT_EQ(s().config.lockSpeed, "NO");
    EXPECT_EQ(readFile("van20.cfg"), "\r\n\r\n\r\n\r\nNO\r\n\r\n");
}

// A node directory others may write to can hold anything under the
// configuration's name: a FIFO would block the door in the open for ever, a
// device such as /dev/zero would be read until memory ran out.
TEST_F(ConfigFileTest, WhatIsNotARegularFileIsError75) {
    ASSERT_EQ(::mkfifo("fifo.cfg", 0644), 0);
    // The link is judged by what it leads to, a device; a link to a regular file is accepted in
    // the test that follows.
    std::filesystem::create_symlink("/dev/zero", "zero.cfg");
    std::filesystem::create_directory("dir.cfg");
    for (const char* name : {"fifo.cfg", "zero.cfg", "dir.cfg"}) {
        EXPECT_EQ(resultInBoundedChild([&] { return readFrom(name); }), model::kPathFileAccessError) << name;
    }
}

TEST_F(ConfigFileTest, ALinkToTheConfigurationIsFollowed) {
    writeFile("shared.cfg", "B\r\nS\r\nS\r\nD\r\nNO\r\n3\r\n");
    std::filesystem::create_symlink("shared.cfg", "van20.cfg");
    EXPECT_EQ(readFrom("van20.cfg"), 0);
    EXPECT_EQ(s().config.bbsVersion, "3");
}

// Six lines and then a gigabyte (a hole, so the test costs no disk): only
// what the six lines need is read.
TEST_F(ConfigFileTest, WhatFollowsTheSixLinesIsNeverRead) {
    writeFile("van20.cfg", "B\r\nS\r\nS\r\nD\r\nNO\r\n3\r\n");
    // The file grows to 1073741824 bytes, and the added part reads as NULs with no line end, so a
    // reader that went on after line six would run through the whole gigabyte.
    std::filesystem::resize_file("van20.cfg", std::uintmax_t{1} << 30);
    EXPECT_EQ(resultInBoundedChild([&] {
                  const int error = readFrom("van20.cfg");
                  // The version is compared inside the child because the parent gets back just
                  // this number: the error if there was one, 1 for a wrong version, 0 if both are
                  // right.
                  return error != 0 ? error : s().config.bbsVersion == "3" ? 0 : 1;
              }),
              0);
}

}  // namespace
}  // namespace vantrell::testing
