#include "platform/text_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.hpp"

namespace vantrell::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<std::string> allLines(TextFileReader& reader) {
    std::vector<std::string> lines;
    while (!reader.atEnd()) lines.push_back(reader.readLine());
    return lines;
}

template <typename Operation>
int errorNumberOf(Operation&& operation) {
    try {
        operation();
    } catch (const RunTimeError& error) {
        return error.number;
    }
    return 0;
}

bool runningAsRoot() { return ::geteuid() == 0; }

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

// ---- the line rule ----

struct LineCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
};

class LineRuleTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRuleTest, SplitsBytesIntoLines) {
    TextFileReader reader = TextFileReader::fromBytes(GetParam().bytes);
    EXPECT_EQ(allLines(reader), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    TextFile, LineRuleTest,
    ::testing::Values(
        LineCase{"Empty", "", {}},
        LineCase{"CrLfEndsOneLine", "A\r\n", {"A"}},
        LineCase{"TwoCrLf", "A\r\n\r\n", {"A", ""}},
        LineCase{"LoneCr", "A\rB", {"A", "B"}},
        LineCase{"LoneLf", "A\nB\n", {"A", "B"}},
        LineCase{"LfThenCrAreTwoEnds", "A\n\rB", {"A", "", "B"}},
        LineCase{"CrCrLf", "A\r\r\nB", {"A", "", "B"}},
        LineCase{"LastLineWithoutEnd", "A\r\nlast", {"A", "last"}},
        LineCase{"TextKeptExactly", " a, \"b\" \t\r\n", {" a, \"b\" \t"}},
        LineCase{"NulDropped", "A\0B\r\n\0"s, {"AB", ""}},
        LineCase{"OnlyNulsIsOneEmptyLine", "\0\0"s, {""}},
        LineCase{"CtrlZFirst", "\x1a" "A\r\n", {}},
        LineCase{"CtrlZEndsFile", "A\r\nB\x1a" "C\r\nD", {"A", "B"}},
        LineCase{"CtrlZBetweenCrAndLf", "A\r\x1a\n", {"A"}},
        LineCase{"HighBytesKept", "\xb0\xdb\xff\r\n", {"\xb0\xdb\xff"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TextFileReaderTest, ReadingPastTheEndIsError62) {
    TextFileReader reader = TextFileReader::fromBytes("A\r\n\x1a" "B");
    EXPECT_EQ(reader.readLine(), "A");
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(errorNumberOf([&] { reader.readLine(); }), 62);
    EXPECT_EQ(errorNumberOf([] { TextFileReader::fromBytes("").readLine(); }), 62);
}

// ---- opening files ----

TEST_F(TextFileTest, ReadsAFileByTheLineRule) {
    writeFile("NEWS.TXT", "first\r\nsecond\nthird\x1a" "junk");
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

TEST_F(TextFileTest, CharactersAFileNameMayNotHoldAreError64) {
    for (char bad : std::string("\"+,:;<=>[]|\x01\x1f")) {
        std::string name = "A"s + bad + "B.TXT";
        writeFile(name, "x");  // even when such a file exists
        EXPECT_EQ(errorNumberOf([&] { TextFileReader reader(path(name)); }), 64)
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
    if (runningAsRoot()) GTEST_SKIP() << "permissions do not stop root";
    writeFile("secret", "x");
    fs::permissions(path("secret"), fs::perms::none);
    EXPECT_EQ(errorNumberOf([&] { TextFileReader reader(path("secret")); }), 70);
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
    EXPECT_EQ(reader.readLine().size(), longLine.size());
    EXPECT_EQ(reader.readLine(), "end");
    EXPECT_TRUE(reader.atEnd());
}

// ---- appending to logs ----

TEST_F(TextFileTest, AppendCreatesTheLogWithMode0644) {
    mode_t old = ::umask(022);
    appendLogLine(path("CALLERS.LOG"), "one\r\n");
    ::umask(old);
    appendLogLine(path("CALLERS.LOG"), "two\r\n");
    EXPECT_EQ(readFile("CALLERS.LOG"), "one\r\ntwo\r\n");
    EXPECT_EQ(fs::status(path("CALLERS.LOG")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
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
        {"mark with text after it", "old\x1a" "tail", "oldnew\r\n"},
        {"mark only in the last 128 bytes counts", "x\x1a" + filler + "\x1a",
         "x\x1a" + filler + "new\r\n"},
        {"mark too far back stays", "x\x1a" + filler, "x\x1a" + filler + "new\r\n"},
        {"mark exactly 128 bytes back", "\x1a" + std::string(127, 'g'), "new\r\n"},
        {"mark 129 bytes back stays", "\x1a" + std::string(128, 'g'),
         "\x1a" + std::string(128, 'g') + "new\r\n"},
    };
    for (const Case& c : cases) {
        writeFile("LOG", c.before);
        appendLogLine(path("LOG"), "new\r\n");
        EXPECT_EQ(readFile("LOG"), c.after) << c.label;
    }
}

TEST_F(TextFileTest, AppendErrors) {
    fs::create_directory(dir_ / "subdir");
    EXPECT_EQ(errorNumberOf([&] { appendLogLine("", "x"); }), 52);
    EXPECT_EQ(errorNumberOf([&] { appendLogLine(path("nodir/LOG"), "x"); }), 76);
    EXPECT_EQ(errorNumberOf([&] { appendLogLine(path("subdir"), "x"); }), 75);
    EXPECT_EQ(errorNumberOf([&] { appendLogLine(path("A:B"), "x"); }), 64);
}

TEST_F(TextFileTest, AWriteOnlyLogStillTakesTheLine) {
    if (runningAsRoot()) GTEST_SKIP() << "permissions do not stop root";
    writeFile("LOG", "old\r\n");
    fs::permissions(path("LOG"), fs::perms::owner_write);
    appendLogLine(path("LOG"), "new\r\n");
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

    TextFileReader reader(log);
    std::vector<std::string> lines = allLines(reader);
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
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    replaceFileAtomically(path("vantrell.txt"), "");
    EXPECT_EQ(readFile("vantrell.txt"), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"vantrell.txt"});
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
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("nodir/x.cfg"), "new"); }), 76);
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically("", "new"); }), 52);
}

TEST_F(TextFileTest, FailedRenameRemovesTheTemporaryFile) {
    // A non-empty directory cannot be renamed over, even by root.
    fs::create_directory(dir_ / "target");
    writeFile("target/keep", "kept");
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("target"), "new"); }), 75);
    EXPECT_EQ(readFile("target/keep"), "kept");
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

TEST_F(TextFileTest, ReplaceInAReadOnlyDirectoryIsError70AndKeepsTheOldFile) {
    if (runningAsRoot()) GTEST_SKIP() << "permissions do not stop root";
    writeFile("van20.cfg", "old");
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(errorNumberOf([&] { replaceFileAtomically(path("van20.cfg"), "new"); }), 70);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(readFile("van20.cfg"), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"van20.cfg"});
}

// ---- the errno table ----

TEST(ErrnoMapTest, MissingFileOrDirectoryAndUnlistedErrors) {
    EXPECT_EQ(errorNumberFromErrno(ENOENT), 53);
    EXPECT_EQ(errorNumberFromErrno(ENOENT, true), 76);
    EXPECT_EQ(errorNumberFromErrno(EACCES, true), 70);  // the flag only changes ENOENT
    EXPECT_EQ(errorNumberFromErrno(ENOSPC), 61);
    EXPECT_EQ(errorNumberFromErrno(ECHILD), 75);
}

}  // namespace
}  // namespace vantrell::platform
