/*
 * Checks how the drop file is read into the shared state. A test writes a file, and readWith names
 * it in the configuration and calls readDropFile; the outcome is then the error number, or the
 * lines and user name left in s(). Because that state outlasts a read, tests that compare what
 * several reads leave call resetState between them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "model/errors.hpp"
#include "setupfiles/drop_file.hpp"
#include "support/bounded_child.hpp"
#include "support/door_fixture.hpp"

namespace vantrell::testing {

using setupfiles::readDropFile;
namespace {

class DropFileTest : public DoorTest {
protected:
    // Gives a RunTimeError as its number and success as 0; an exception of another type passes
    // through and fails the test.
    int readWith(const std::string& path, const std::string& version) {
        s().config.dropFilePath = path;
        s().config.bbsVersion = version;
        try {
            readDropFile();
        } catch (const model::RunTimeError& failure) {
            return failure.number;
        }
        return 0;
    }
    // Counts from 1, so the text of line n matches its index in dropFileLines.
    static std::string numberedLines(int count) {
        std::string text;
        for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\r\n";
        return text;
    }
};

TEST_F(DropFileTest, NameComesFromTheVersionsLine) {
    writeFile("DOOR.SYS", numberedLines(30));
    struct Case {
        std::string version;
        std::string name;
    };
    for (const Case& c : {Case{"2", "line 1"}, Case{"3", "line 10"}, Case{"4", ""}, Case{" 3", ""}}) {
        resetState();
        ASSERT_EQ(readWith("DOOR.SYS", c.version), 0);
        EXPECT_EQ(s().userName, c.name) << c.version;
        EXPECT_EQ(s().dropFileLines[29], "line 29");
    }
}

TEST_F(DropFileTest, KeepsEightyLinesAndMissingLinesAreEmpty) {
    writeFile("BIG.SYS", numberedLines(200));
    ASSERT_EQ(readWith("BIG.SYS", "3"), 0);
    EXPECT_EQ(s().dropFileLines[80], "line 80");
    writeFile("SHORT.SYS", "a\r\nb");
    resetState();
    ASSERT_EQ(readWith("SHORT.SYS", "3"), 0);
    EXPECT_EQ(s().dropFileLines[2], "b");
    EXPECT_EQ(s().dropFileLines[3], "");
    writeFile("EMPTY.SYS", "");
    resetState();
    EXPECT_EQ(readWith("EMPTY.SYS", "2"), 0) << "an empty file is no failure";
    EXPECT_EQ(s().userName, "");
}

TEST_F(DropFileTest, AcceptsTheSameNameInAnotherCase) {
    writeFile("door.sys", numberedLines(10));
    EXPECT_EQ(readWith("DOOR.SYS", "3"), 0);
    EXPECT_EQ(s().userName, "line 10");
    EXPECT_EQ(readWith("Door.Sys", "3"), 0);
    EXPECT_EQ(readWith("CALLINFO.BBS", "2"), model::kFileNotFound);
    EXPECT_EQ(readWith("", "2"), model::kBadFileNumber);
}

TEST_F(DropFileTest, BinaryGarbageReadsWithoutFailure) {
    std::string bytes;
    // As 37 is odd, every 256 steps yield each byte value once, NUL, CR, LF and 0x1A among them.
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
    writeFile("JUNK.SYS", bytes);
    EXPECT_EQ(readWith("JUNK.SYS", "3"), 0);
}

TEST_F(DropFileTest, WhatIsNotARegularFileIsError75) {
    // Opening a FIFO that has no writer can block for ever and /dev/urandom has no end, hence the
    // bounded child.
    ASSERT_EQ(::mkfifo("DOOR.SYS", 0644), 0);
    std::filesystem::create_symlink("/dev/urandom", "CALLINFO.BBS");
    for (const char* name : {"DOOR.SYS", "CALLINFO.BBS"}) {
        EXPECT_EQ(resultInBoundedChild([&] { return readWith(name, "3"); }), 75) << name;
    }
}

// Eighty lines and then a terabyte hole: one endless line of NULs that would
// take minutes to read. Nothing after the eightieth line is read.
TEST_F(DropFileTest, NothingPastTheEightiethLineIsRead) {
    writeFile("DOOR.SYS", numberedLines(80));
    std::error_code failed;
    std::filesystem::resize_file("DOOR.SYS", std::uintmax_t{1} << 40, failed);
    if (failed) GTEST_SKIP() << "the file system holds no sparse terabyte: " << failed.message();
    EXPECT_EQ(resultInBoundedChild([&] {
                  const int error = readWith("DOOR.SYS", "3");
                  return error != 0 ? error : s().dropFileLines[80] == "line 80" ? 0 : 1;
              }),
              0);
}

}  // namespace
}  // namespace vantrell::testing
