#include "platform/files/text_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model/errors.hpp"
#include "support/error_number.hpp"
#include "platform/base/errno_map.hpp"
#include "support/bounded_child.hpp"
#include "support/memory_bytes.hpp"
#include "support/unprivileged_child.hpp"

namespace vantrell::platform {

using model::RunTimeError;
namespace {

using vantrell::testing::errorNumberOf;
using vantrell::testing::resultAsUnprivilegedUser;
using vantrell::testing::resultInBoundedChild;

namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<std::string> allLines(TextFileReader& reader) {
    std::vector<std::string> lines;
    while (!reader.atEnd()) lines.push_back(reader.readLine());
    return lines;
}

// A scratch directory per test, removed afterwards.
class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantrell-text-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void writeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }

    std::string readFile(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
};

// ---- opening files ----

TEST_F(TextFileTest, ReadsAFileByTheLineRule) {
    writeFile("NEWS.TXT", "first\r\nsecond\nthird\032junk");
    TextFileReader reader(path("NEWS.TXT"));
    EXPECT_EQ(allLines(reader), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(TextFileTest, OpenErrors) {
    writeFile("present", "x");
    fs::create_directory(dir_ / "subdir");
    struct Case {
        std::string path;
        int number;
    };
    const std::vector<Case> cases = {
        {"", 52},
        {path("missing.txt"), 53},
        {path("nodir/missing.txt"), 76},
        {path("present/below.txt"), 76},  // a file used as a directory
        {path("subdir"), 75},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorNumberOf([&] { TextFileReader reader(c.path); }), c.number) << c.path;
    }
}

// Only a regular file is read: a FIFO would block the open for ever and a
// device such as /dev/zero would be read until memory runs out.
TEST_F(TextFileTest, WhatIsNotARegularFileIsError75) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_directory(dir_ / "subdir");
    fs::create_symlink("/dev/zero", dir_ / "vantrell.txt");
    fs::create_symlink(dir_ / "fifo", dir_ / "van20.cfg");
    for (const std::string& name : {path("fifo"), std::string("/dev/zero"), std::string("/dev/urandom"),
                                    path("vantrell.txt"), path("van20.cfg"), path("subdir")}) {
        EXPECT_EQ(resultInBoundedChild([&] {
                      TextFileReader reader(name);
                      while (!reader.atEnd()) reader.readLine();
                      return 0;
                  }),
                  75)
            << name;
    }
}

TEST_F(TextFileTest, ALinkToARegularFileIsRead) {
    fs::create_directory(dir_ / "shared");
    writeFile("shared/vantrell.txt", "for every node\r\n");
    fs::create_symlink("shared/vantrell.txt", dir_ / "vantrell.txt");
    TextFileReader reader(path("vantrell.txt"));
    EXPECT_EQ(allLines(reader), std::vector<std::string>{"for every node"});
}

// A link another user planted in a node directory open to others (to
// /etc/shadow, say) is never read through: that is error 75 naming the link,
// whichever reader and wherever in a chain of links it is, and even when that
// user owns the directory (who may point the link anywhere).
TEST_F(TextFileTest, ALinkOfAnotherUserIsNeverFollowed) {
    constexpr uid_t kOther = 65534;
    writeFile("secret", "not for callers\r\n");
    fs::create_directory(dir_ / "node");
    fs::create_symlink("../secret", dir_ / "node/vantrell.txt");
    fs::create_symlink(dir_ / "node/vantrell.txt", dir_ / "van20.cfg");  // a trusted link to the planted one
    if (::lchown(path("node/vantrell.txt").c_str(), kOther, kOther) != 0) GTEST_SKIP() << "cannot give the link away";
    if (::geteuid() == kOther) GTEST_SKIP() << "the tests run as the other user";

    const std::string planted = path("node/vantrell.txt");
    for (const auto& [directoryOwner, name] :
         {std::pair{::geteuid(), planted}, std::pair{::geteuid(), path("van20.cfg")}, std::pair{kOther, planted},
          std::pair{kOther, path("van20.cfg")}}) {
        SCOPED_TRACE(directoryOwner);
        ASSERT_EQ(::chown(path("node").c_str(), directoryOwner, static_cast<gid_t>(-1)), 0);
        const auto refusal = [&](auto open) {
            try {
                open();
            } catch (const RunTimeError& error) {
                return std::pair<int, std::string>{error.number, error.subject};
            }
            return std::pair<int, std::string>{0, ""};
        };
        const std::pair<int, std::string> expected{model::kPathFileAccessError, planted};
        EXPECT_EQ(refusal([&] { TextFileReader reader(name); }), expected) << name;
        EXPECT_EQ(refusal([&] { Cp437TextFileReader reader(name); }), expected) << name;
    }
}

// Six lines and then a gigabyte (a hole, so the test costs no disk): the
// reader takes the lines it is asked for and reads no further.
TEST_F(TextFileTest, AHugeFileCostsOnlyTheLinesThatAreRead) {
    writeFile("van20.cfg", "Board\r\nFirst\r\nLast\r\n/bbs/DOOR.SYS\r\nNO\r\n3\r\n");
    fs::resize_file(dir_ / "van20.cfg", std::uintmax_t{1} << 30);
    EXPECT_EQ(resultInBoundedChild([&] {
                  TextFileReader reader(path("van20.cfg"));
                  const std::vector<std::string> expected = {"Board", "First", "Last", "/bbs/DOOR.SYS", "NO", "3"};
                  for (const std::string& line : expected) {
                      if (reader.readLine() != line) return 1;
                  }
                  return reader.atEnd() ? 2 : 0;
              }),
              0);
}

// Whether an announcement is UTF-8 is told from its whole text, in the memory
// of a window however long the file is: here one character at the far end
// of a hole decides how the first line reads.
TEST_F(TextFileTest, TellingUtf8FromTheCodePageReadsTheWholeFileInFlatMemory) {
    struct Case {
        std::string last;
        std::string firstLine;
    };
    for (const Case& c : {Case{"\xE2\x95\x90", "caf\x82"}, Case{"\xFF", "caf\xC3\xA9"}}) {
        SCOPED_TRACE(c.firstLine);
        writeFile("vantrell.txt", "caf\xC3\xA9\r\n");
        fs::resize_file(dir_ / "vantrell.txt", std::uintmax_t{1} << 26);
        std::ofstream(path("vantrell.txt"), std::ios::binary | std::ios::app) << c.last;
        EXPECT_EQ(resultInBoundedChild([&] {
                      struct rusage before {};
                      ::getrusage(RUSAGE_SELF, &before);
                      Cp437TextFileReader reader(path("vantrell.txt"), 4096);
                      std::string line;
                      reader.readLine(line);
                      if (line != c.firstLine) return 1;
                      struct rusage after {};
                      ::getrusage(RUSAGE_SELF, &after);
                      return after.ru_maxrss - before.ru_maxrss < 8 * 1024 ? 0 : 2;
                  }),
                  0);
    }
}

// A sparse file is read as the same bytes written out densely would be,
// wherever its holes lie: at its start, between data, at its end, all of it,
// next to a window's edge, between a CR and its LF, inside a character.
TEST_F(TextFileTest, ASparseFileReadsAsItsBytesWrittenDensely) {
    constexpr std::size_t kHole = 1 << 20;
    constexpr std::size_t kWindow = 4096;
    struct Part {
        std::size_t holeBefore;
        std::string data;
    };
    struct Case {
        const char* label;
        std::vector<Part> parts;
        std::size_t holeAfter;
    };
    // Data that ends on a block's edge, so what follows it is a hole and not
    // the rest of its block (a file system keeps holes by whole blocks).
    constexpr std::size_t kBlock = 4096;
    const auto endingOnABlock = [](std::size_t hole, std::string data) {
        return Part{hole + (kBlock - data.size() % kBlock) % kBlock, std::move(data)};
    };
    const std::string acrossWindow = std::string(kWindow + 100, 'L') + "\r\nnext";
    const std::vector<Case> cases = {
        {"data at the start, hole at the end", {{0, "first\r\nsecond"}}, kHole},
        {"a hole after the last line end", {endingOnABlock(0, "first\r\n")}, kHole},
        {"data in the middle", {{kHole, "mid\r\nline"}}, kHole},
        {"data at the end", {{kHole, "end\r\n"}}, 0},
        {"only a hole", {}, kHole},
        {"data between holes", {{0, "a\r\n"}, {kHole, "b\r\n"}, {kHole + 1, "c"}}, kHole},
        {"a line across a window edge before a hole", {endingOnABlock(0, acrossWindow)}, kHole},
        {"a line across a window edge after a hole", {{kHole + 7, acrossWindow}}, 0},
        {"CR before a hole, LF after it", {endingOnABlock(0, "a\r"), {kHole, "\nb"}}, 0},
        {"a Ctrl-Z after a hole",
         {{0, "a\r\n"},
          {kHole,
           "b\x1a"
           "c\r\n"}},
         kHole},
        {"a character parted by a hole", {endingOnABlock(0, "caf\xC3"), {kHole, "\xA9\r\n"}}, 0},
        {"UTF-8 told by a character after a hole", {{0, "caf\xC3\xA9\r\n"}, {kHole, "\xE2\x95\x90"}}, kHole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string dense;
        {
            const int fd = ::open(path("sparse.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            for (const Part& part : c.parts) {
                dense.append(part.holeBefore, '\0');
                ASSERT_EQ(::pwrite(fd, part.data.data(), part.data.size(), static_cast<off_t>(dense.size())),
                          static_cast<ssize_t>(part.data.size()));
                dense += part.data;
            }
            dense.append(c.holeAfter, '\0');
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(dense.size())), 0);
            const off_t firstHole = ::lseek(fd, 0, SEEK_HOLE);
            ::close(fd);
            if (firstHole >= static_cast<off_t>(dense.size())) GTEST_SKIP() << "this file system makes no holes";
        }
        for (std::size_t window : {kWindow, TextFileReader::kWindowBytes}) {
            SCOPED_TRACE(window);
            model::DosLineReader denseLines(std::make_unique<testing::MemoryBytes>(dense), window);
            TextFileReader sparseLines(path("sparse.txt"), window);
            std::vector<std::string> expected, got;
            for (std::string line; !denseLines.atEnd(); expected.push_back(line)) {
                denseLines.readLine(line, TextFileReader::kLineBytes);
            }
            while (!sparseLines.atEnd()) got.push_back(sparseLines.readLine());
            EXPECT_EQ(got, expected);

            // The door's reader: a line a piece at a time, told UTF-8 by
            // reading the file again from its start.
            model::Cp437OrUtf8Lines denseText(
                std::make_unique<testing::MemoryBytes>(dense),
                [&] { return std::make_unique<testing::MemoryBytes>(dense); }, window);
            Cp437TextFileReader sparseText(path("sparse.txt"), window);
            expected.clear();
            got.clear();
            for (std::string line; !denseText.atEnd(); expected.push_back(line)) denseText.readLine(line);
            while (!sparseText.atEnd()) {
                std::string line;
                std::string_view piece;
                bool lineEnds;
                do {
                    lineEnds = sparseText.readPiece(piece);
                    line += piece;
                } while (!lineEnds);
                got.push_back(line);
            }
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(TextFileTest, CharactersAFileNameMayNotHoldAreError64) {
    for (char bad : std::string("\"+,:;<=>[]|\x01\x1f")) {
        std::string name = "A"s + bad + "B.TXT";
        writeFile(name, "x");  // even when such a file exists
        EXPECT_EQ(errorNumberOf([&] { TextFileReader reader(path(name)); }), model::kBadFileName)
            << "character " << static_cast<int>(bad);
    }
}

TEST_F(TextFileTest, OnlyTheLastPathComponentIsCheckedForBadCharacters) {
    fs::create_directory(dir_ / "a+b,c");
    writeFile("a+b,c/NEWS.TXT", "ok");
    TextFileReader reader(path("a+b,c/NEWS.TXT"));
    EXPECT_EQ(reader.readLine(), "ok");
}

TEST_F(TextFileTest, UnreadableFileIsError70) {
    writeFile("secret", "x");
    fs::permissions(path("secret"), fs::perms::none);
    EXPECT_EQ(
        resultAsUnprivilegedUser(dir_, [&] { return errorNumberOf([&] { TextFileReader reader(path("secret")); }); }),
        70);
}

TEST_F(TextFileTest, LargeFilesReadInLinearTime) {
    // A quadratic reader (copying the rest of the file per line) would take
    // minutes here; a linear one well under a second.
    constexpr int kLines = 1'000'000;
    std::string manyLines;
    manyLines.reserve(kLines * 8);
    for (int i = 0; i < kLines; ++i) manyLines += "line " + std::to_string(i % 10) + "\r\n";
    const std::string longLine(30'000'000, 'x');
    writeFile("big.txt", manyLines + longLine + "\r\nend");

    TextFileReader reader(path("big.txt"));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(reader.readLine(), "line " + std::to_string(i % 10)) << "line " << i;
    }
    // Only the long line's first bytes are kept; the rest is read past.
    EXPECT_EQ(reader.readLine(), longLine.substr(0, TextFileReader::kLineBytes));
    EXPECT_EQ(reader.readLine(), "end");
    EXPECT_TRUE(reader.atEnd());
}

// A file whose words the door obeys comes only from this user or root and
// only when others may not write it; the refusal names the file, its owner
// and mode and the remedy. The drop files' reader takes any owner's file.
TEST_F(TextFileTest, ASettingsFileIsTakenOnlyFromThisUserOrRootAndNotWritableByOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* label;
        uid_t owner;
        mode_t mode;
        std::vector<std::string> refusal;  // what the report says; empty when the file is taken
    };
    const std::vector<Case> cases = {
        {"this user's", 0, 0644, {}},
        {"group-writable is the sysop's choice", 0, 0664, {}},
        {"read-only", 0, 0400, {}},
        {"another user's", kNobody, 0644, {"is owned by nobody with mode 0644", "chown root ", "vantrell SETUP"}},
        {"writable by others", 0, 0666, {"is owned by root with mode 0666", "chmod o-w "}},
        {"another user's, writable by others", kNobody, 0646, {"owned by nobody with mode 0646", "chown", "chmod o-w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile("vantrell.ports", "COM1=/dev/pts/9\r\n");
        ASSERT_EQ(::chown(path("vantrell.ports").c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(path("vantrell.ports").c_str(), c.mode), 0);

        TextFileReader anyOwner(path("vantrell.ports"));
        EXPECT_EQ(allLines(anyOwner), std::vector<std::string>{"COM1=/dev/pts/9"});
        try {
            TextFileReader reader = TextFileReader::settingsFile(path("vantrell.ports"));
            EXPECT_TRUE(c.refusal.empty()) << "taken";
            EXPECT_EQ(allLines(reader), std::vector<std::string>{"COM1=/dev/pts/9"});
        } catch (const RunTimeError& error) {
            ASSERT_FALSE(c.refusal.empty()) << error.subject;
            EXPECT_EQ(error.number, model::kPathFileAccessError);
            EXPECT_EQ(error.subject.rfind(path("vantrell.ports") + " is owned by ", 0), 0u) << error.subject;
            for (const std::string& words : c.refusal) {
                EXPECT_NE(error.subject.find(words), std::string::npos) << error.subject;
            }
        }
        fs::remove(path("vantrell.ports"));
    }
}

// Both readers keep a line's first 4096 bytes (NULs dropped first) and read
// on past the rest to the next line.
TEST_F(TextFileTest, EveryLineKeepsItsFirst4096Bytes) {
    const std::string longLine = std::string(5000, 'a') + std::string(3000, '\0') + std::string(200, 'b');
    writeFile("DOOR.SYS", "COM1:\r\n" + longLine + "\r\n2400\r\n");
    for (bool settings : {false, true}) {
        TextFileReader reader =
            settings ? TextFileReader::settingsFile(path("DOOR.SYS")) : TextFileReader(path("DOOR.SYS"));
        EXPECT_EQ(allLines(reader),
                  (std::vector<std::string>{"COM1:", std::string(TextFileReader::kLineBytes, 'a'), "2400"}));
    }
}

// ---- appending to logs ----

TEST_F(TextFileTest, AppendCreatesTheLogWithMode0644OrTheModeAskedFor) {
    mode_t old = ::umask(022);
    appendLogLine(path("CALLERS.LOG"), "one\r\n");
    appendLogLine(path("vantrell.why"), "one\r\n", 0640);
    ::umask(old);
    appendLogLine(path("CALLERS.LOG"), "two\r\n");
    EXPECT_EQ(readFile("CALLERS.LOG"), "one\r\ntwo\r\n");
    EXPECT_EQ(fs::status(path("CALLERS.LOG")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(fs::status(path("vantrell.why")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(TextFileTest, AppendWritesOverAnEndOfFileMarkNearTheEnd) {
    const std::string filler(200, 'f');
    struct Case {
        const char* label;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"mark at the end", "old\r\n\x1a", "old\r\nnew\r\n"},
        {"first of several marks", "old\x1a\x1a\x1a", "oldnew\r\n"},
        {"mark with text after it", "old\032tail", "oldnew\r\n"},
        {"mark only in the last 128 bytes counts", "x\x1a" + filler + "\x1a", "x\x1a" + filler + "new\r\n"},
        {"mark too far back stays", "x\x1a" + filler, "x\x1a" + filler + "new\r\n"},
        {"mark exactly 128 bytes back", "\x1a" + std::string(127, 'g'), "new\r\n"},
        {"mark 129 bytes back stays", "\x1a" + std::string(128, 'g'), "\x1a" + std::string(128, 'g') + "new\r\n"},
    };
    for (const Case& c : cases) {
        writeFile("LOG", c.before);
        appendLogLine(path("LOG"), "new\r\n");
        EXPECT_EQ(readFile("LOG"), c.after) << c.label;
    }
}

TEST_F(TextFileTest, AppendErrors) {
    fs::create_directory(dir_ / "subdir");
    EXPECT_EQ(errorNumberOf([&] { appendLogLine("", "x"); }), model::kBadFileNumber);
    EXPECT_EQ(errorNumberOf([&] { appendLogLine(path("nodir/LOG"), "x"); }), model::kPathNotFound);
    EXPECT_EQ(errorNumberOf([&] { appendLogLine(path("subdir"), "x"); }), model::kPathFileAccessError);
    EXPECT_EQ(errorNumberOf([&] { appendLogLine(path("A:B"), "x"); }), model::kBadFileName);
}

// A log's place in a directory others may write to: a link or a FIFO put
// there is refused, and the file a link points to is never touched.
TEST_F(TextFileTest, AppendRefusesWhatIsNotARegularFile) {
    writeFile("precious", "keep\032this\r\n");
    fs::create_symlink("precious", dir_ / "vantrell.err");
    fs::create_symlink("nowhere", dir_ / "dangling.err");
    ASSERT_EQ(::mkfifo(path("fifo.err").c_str(), 0644), 0);
    for (const char* name : {"vantrell.err", "dangling.err", "fifo.err"}) {
        EXPECT_EQ(resultInBoundedChild([&] {
                      appendLogLine(path(name), "new\r\n");
                      return 0;
                  }),
                  75)
            << name;
    }
    EXPECT_EQ(readFile("precious"), "keep\032this\r\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "vantrell.err"));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A full disk (here a file size limit) that takes only part of the line, or
// none of it, leaves the log as it was: a torn line would have the next
// run's line glued to it. The failure is still reported, as a full disk.
TEST_F(TextFileTest, AnAppendThatDoesNotFitLeavesTheLogAsItWas) {
    const std::string old = "Vantrell Door ERROR 53 at line 0 on 12-22-2026 at 15:04:05\r\n";
    const std::string line = "Vantrell Door ERROR 61 at line 0 on 12-22-2026 at 15:04:06\r\n";
    for (const rlim_t limit : {static_cast<rlim_t>(old.size() + 10), static_cast<rlim_t>(old.size())}) {
        writeFile("vantrell.err", old);
        EXPECT_EQ(resultInBoundedChild([&] {
                      ::signal(SIGXFSZ, SIG_IGN);
                      const rlimit fileSize{limit, limit};
                      if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 200;
                      appendLogLine(path("vantrell.err"), line);
                      return 0;
                  }),
                  model::kDiskFull)
            << limit;
        EXPECT_EQ(readFile("vantrell.err"), old) << limit;
        appendLogLine(path("vantrell.err"), line);
        EXPECT_EQ(readFile("vantrell.err"), old + line) << limit;
    }
}

TEST_F(TextFileTest, AWriteOnlyLogStillTakesTheLine) {
    writeFile("LOG", "old\r\n");
    fs::permissions(path("LOG"), fs::perms::owner_write);
    EXPECT_EQ(
        resultAsUnprivilegedUser(dir_, [&] { return errorNumberOf([&] { appendLogLine(path("LOG"), "new\r\n"); }); }),
        0);
    fs::permissions(path("LOG"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile("LOG"), "old\r\nnew\r\n");
}

TEST_F(TextFileTest, ConcurrentAppendsNeverInterleave) {
    constexpr int kChildren = 20;
    constexpr int kLinesEach = 5;
    // Long lines make a torn or interleaved write likely if the lock is missing.
    auto lineFor = [](int child, int n) {
        return "child " + std::to_string(child) + " line " + std::to_string(n) + " " +
               std::string(5000, static_cast<char>('a' + child)) + "\r\n";
    };
    const std::string log = path("SHARED.LOG");
    writeFile("SHARED.LOG", "\x1a");  // every child also looks at the end mark

    std::vector<pid_t> children;
    for (int child = 0; child < kChildren; ++child) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                for (int n = 0; n < kLinesEach; ++n) appendLogLine(log, lineFor(child, n));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Read whole: the lines are longer than a settings reader keeps.
    model::DosLineReader reader(std::make_unique<testing::MemoryBytes>(readFile("SHARED.LOG")),
                                TextFileReader::kWindowBytes);
    std::vector<std::string> lines;
    while (!reader.atEnd()) lines.push_back(reader.readLine());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kChildren * kLinesEach));
    std::vector<std::string> expected;
    for (int child = 0; child < kChildren; ++child) {
        for (int n = 0; n < kLinesEach; ++n) {
            std::string line = lineFor(child, n);
            expected.push_back(line.substr(0, line.size() - 2));
        }
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// ---- replacing files ----

TEST_F(TextFileTest, ReplaceWritesNewContentsAndLeavesNoTemporaryFile) {
    replaceFileAtomically(path("vantrell.txt"), "fresh\r\n");
    EXPECT_EQ(readFile("vantrell.txt"), "fresh\r\n");
    EXPECT_EQ(fs::status(path("vantrell.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    replaceFileAtomically(path("vantrell.txt"), "");
    EXPECT_EQ(readFile("vantrell.txt"), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"vantrell.txt"});
}

// A writer killed before its rename leaves its temporary file; the next
// replace of the same file removes those nobody holds locked (a live writer
// locks its own). Anything else that only looks like one stays: a locked
// one, another file's, a name of another length, a directory, a link, and
// a file of another user.
TEST_F(TextFileTest, ReplaceRemovesTheTemporaryFilesOfWritersThatAreGone) {
    constexpr uid_t kOther = 65534;
    writeFile(".vantrell.txt.Ab12Cd", "killed mid-write");
    writeFile(".vantrell.txt.zzzzzz", "killed mid-write");
    writeFile(".vantrell.txt.Ef34Gh", "being written");
    writeFile(".van20.cfg.Ab12Cd", "another file's");
    writeFile(".vantrell.txt.Ab12C", "five");
    writeFile(".vantrell.txt.Ab12Cde", "seven");
    writeFile(".vantrell.txt.Ab-2Cd", "not mkstemp's");
    writeFile(".vantrell.txt.Oth123", "another user's");
    fs::create_directory(dir_ / ".vantrell.txt.Dir123");
    fs::create_symlink("van20.cfg", dir_ / ".vantrell.txt.Lnk123");
    const bool gaveAway = ::chown(path(".vantrell.txt.Oth123").c_str(), kOther, kOther) == 0;
    const int writer = ::open(path(".vantrell.txt.Ef34Gh").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    replaceFileAtomically(path("vantrell.txt"), "new\r\n");
    ::close(writer);

    std::vector<std::string> expected{"vantrell.txt",         ".vantrell.txt.Ef34Gh",  ".van20.cfg.Ab12Cd",
                                      ".vantrell.txt.Ab12C",  ".vantrell.txt.Ab12Cde", ".vantrell.txt.Ab-2Cd",
                                      ".vantrell.txt.Dir123", ".vantrell.txt.Lnk123"};
    if (gaveAway) expected.push_back(".vantrell.txt.Oth123");
    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readFile("vantrell.txt"), "new\r\n");
}

TEST_F(TextFileTest, ReplaceKeepsTheModeOfTheOldFile) {
    writeFile("van20.cfg", "old");
    fs::permissions(path("van20.cfg"), fs::perms::owner_read | fs::perms::owner_write);
    replaceFileAtomically(path("van20.cfg"), "new");
    EXPECT_EQ(readFile("van20.cfg"), "new");
    EXPECT_EQ(fs::status(path("van20.cfg")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TextFileTest, ReplaceIntoAMissingDirectoryIsError76) {
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("nodir/x.cfg"), "new"); }), model::kPathNotFound);
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically("", "new"); }), model::kBadFileNumber);
}

TEST_F(TextFileTest, FailedRenameRemovesTheTemporaryFile) {
    // A non-empty directory cannot be renamed over, even by root.
    fs::create_directory(dir_ / "target");
    writeFile("target/keep", "kept");
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("target"), "new"); }), model::kPathFileAccessError);
    EXPECT_EQ(readFile("target/keep"), "kept");
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

// One announcement shared by every node: each node's file is a link to it.
TEST_F(TextFileTest, ReplaceThroughALinkReplacesItsTargetAndKeepsTheLink) {
    fs::create_directory(dir_ / "shared");
    fs::create_directory(dir_ / "node1");
    fs::create_directory(dir_ / "node2");
    writeFile("shared/vantrell.txt", "old\r\n");
    fs::permissions(path("shared/vantrell.txt"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../shared/vantrell.txt", dir_ / "node1/vantrell.txt");
    fs::create_symlink(dir_ / "node1/vantrell.txt", dir_ / "node2/vantrell.txt");  // a link to a link

    replaceFileAtomically(path("node1/vantrell.txt"), "one\r\n");
    EXPECT_EQ(readFile("shared/vantrell.txt"), "one\r\n");
    replaceFileAtomically(path("node2/vantrell.txt"), "two\r\n");
    EXPECT_EQ(readFile("shared/vantrell.txt"), "two\r\n");

    EXPECT_EQ(fs::read_symlink(dir_ / "node1/vantrell.txt"), "../shared/vantrell.txt");
    EXPECT_EQ(fs::read_symlink(dir_ / "node2/vantrell.txt"), dir_ / "node1/vantrell.txt");
    EXPECT_EQ(fs::status(path("shared/vantrell.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const char* directory : {"shared", "node1", "node2"}) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / directory)) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"vantrell.txt"}) << directory;
    }

    // A link whose target is not there yet creates it.
    fs::create_symlink("shared/van20.cfg", dir_ / "van20.cfg");
    replaceFileAtomically(path("van20.cfg"), "new");
    EXPECT_TRUE(fs::is_symlink(dir_ / "van20.cfg"));
    EXPECT_EQ(readFile("shared/van20.cfg"), "new");
}

// A link another user planted is never written through, not even in a
// directory of that user's own.
TEST_F(TextFileTest, ReplaceNeverWritesThroughALinkOfAnotherUser) {
    constexpr uid_t kOther = 65534;
    writeFile("passwd", "keep");
    fs::create_directory(dir_ / "node");
    fs::create_symlink("../passwd", dir_ / "node/vantrell.txt");
    if (::lchown(path("node/vantrell.txt").c_str(), kOther, kOther) != 0) GTEST_SKIP() << "cannot give the link away";
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("node/vantrell.txt"), "new"); }),
              model::kPermissionDenied);
    EXPECT_EQ(readFile("passwd"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir_ / "node/vantrell.txt"));

    ASSERT_EQ(::chown(path("node").c_str(), kOther, kOther), 0);
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("node/vantrell.txt"), "new"); }),
              model::kPermissionDenied);
    EXPECT_EQ(readFile("passwd"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir_ / "node/vantrell.txt"));
}

TEST_F(TextFileTest, ReplaceInAReadOnlyDirectoryIsError70AndKeepsTheOldFile) {
    writeFile("van20.cfg", "old");
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(resultAsUnprivilegedUser(
                  dir_, [&] { return errorNumberOf([&] { replaceFileAtomically(path("van20.cfg"), "new"); }); }),
              70);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(readFile("van20.cfg"), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"van20.cfg"});
}

// ---- the errno table ----

TEST(ErrnoMapTest, MissingFileOrDirectoryAndUnlistedErrors) {
    EXPECT_EQ(errorNumberFromErrno(ENOENT), model::kFileNotFound);
    EXPECT_EQ(errorNumberFromErrno(ENOENT, ErrnoContext::MissingDir), model::kPathNotFound);
    EXPECT_EQ(errorNumberFromErrno(EACCES, ErrnoContext::MissingDir),
              model::kPermissionDenied);  // the flag only changes ENOENT
    EXPECT_EQ(errorNumberFromErrno(ENOSPC), model::kDiskFull);
    EXPECT_EQ(errorNumberFromErrno(EFBIG), model::kDiskFull);  // past the file size limit
    EXPECT_EQ(errorNumberFromErrno(ECHILD), model::kPathFileAccessError);
}

// A socket tells of a caller whose host or network went away with errors of
// its own: those end the call as a lost carrier. A full disk, a refused
// access or an interrupted call are faults to report, not a hang-up.
TEST(ErrnoMapTest, WhichErrorsMeanTheCallerIsGone) {
    struct Case {
        const char* name;
        int err;
        bool hangUp;
    };
    const Case cases[] = {
        {"EIO", EIO, true},
        {"EPIPE", EPIPE, true},
        {"ECONNRESET", ECONNRESET, true},
        {"ECONNABORTED", ECONNABORTED, true},
        {"ETIMEDOUT", ETIMEDOUT, true},
        {"EHOSTUNREACH", EHOSTUNREACH, true},
        {"ENETDOWN", ENETDOWN, true},
        {"ENETUNREACH", ENETUNREACH, true},
        {"ENOSPC", ENOSPC, false},
        {"EACCES", EACCES, false},
        {"EINTR", EINTR, false},
        {"EAGAIN", EAGAIN, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isHangUpErrno(c.err), c.hangUp) << c.name;
}

}  // namespace
}  // namespace vantrell::platform
