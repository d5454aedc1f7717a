// The door run by root among files another local user (nobody) may write:
// a node directory open to all (mode 1777) or one that user owns. Whatever
// that user puts there is never obeyed, followed or written through, and
// what the door quotes from it is escaped and short. No file's size sets
// the door's memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/spawned_process.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNobody = 65534;
const std::string kContinue = "] to continue...";

// Runs `work` in a child that has become nobody; true when it did all of it.
bool asNobody(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(became && work() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeAsNobody(const fs::path& path, const std::string& bytes) {
    return asNobody([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool wrote = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        return ::close(fd) == 0 && wrote;
    });
}

bool linkAsNobody(const fs::path& target, const fs::path& link) {
    return asNobody([&] { return ::symlink(target.c_str(), link.c_str()) == 0; });
}

std::string modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "<missing>";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

// The caller's line on a pty, the node's files written by root, the door run
// by root; the other user's part is each test's.
class ForeignFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        if (::geteuid() != 0) GTEST_SKIP() << "playing root and another user needs root";
        oldUmask_ = ::umask(022);
        // A file only root may read, outside the node.
        ASSERT_EQ(::chmod(secrets.path().c_str(), 0700), 0);
        secrets.write("shadow", "ROOT ONLY first line\r\nROOT ONLY second line\r\n");
        ASSERT_EQ(::chmod((secrets / "shadow").c_str(), 0600), 0);
    }
    void TearDown() override {
        if (oldUmask_) ::umask(*oldUmask_);
    }

    // A fresh node with a caller set up and waiting on a pty.
    void freshNode() {
        door.reset();
        nodeDirectory = std::make_unique<NodeDirectory>();
        caller = CallerLine::onPty();
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        config = writeCallerSetup(node(), setup);
        node().writeAnnouncement({"Tonight: the door is open."});
    }
    const NodeDirectory& node() const { return *nodeDirectory; }

    void startDoor(const std::vector<std::string>& arguments) {
        door = std::make_unique<DoorProcess>(node().path(), arguments, caller->doorEnd());
        caller->closeDoorEnd();
    }

    // The door's node open to every user, as boards often set one up.
    void openToAll() const { ASSERT_EQ(::chmod(node().path().c_str(), 01777), 0); }
    // The node directory given to the other user.
    void giveNodeAway() const { ASSERT_EQ(::chown(node().path().c_str(), kNobody, kNobody), 0); }

    std::string secret() const { return secrets.read("shadow").value_or("<missing>"); }

    std::unique_ptr<NodeDirectory> nodeDirectory;
    NodeDirectory secrets;
    std::unique_ptr<CallerLine> caller;
    std::unique_ptr<DoorProcess> door;
    std::string config;

private:
    std::optional<mode_t> oldUmask_;
};

// A settings file that the other user wrote, or that anyone may write, is
// error 75 naming it, its owner and mode and the remedy; what it says is not
// done. The same file root wrote, group-writable, is taken.
TEST_F(ForeignFilesTest, SettingsFilesAnotherUserCouldWriteAreRefusedAndNotObeyed) {
    enum class Kind { WrittenByNobody, WritableByAll, GroupWritable };
    struct Case {
        const char* label;
        std::string file;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"ports map written by nobody", "vantrell.ports", Kind::WrittenByNobody},
        {"ports map writable by all", "vantrell.ports", Kind::WritableByAll},
        {"configuration written by nobody", "van20.cfg", Kind::WrittenByNobody},
        {"configuration writable by all", "van20.cfg", Kind::WritableByAll},
        {"register file written by nobody", "COM3.DEF", Kind::WrittenByNobody},
        {"register file writable by all", "COM3.DEF", Kind::WritableByAll},
        {"configuration writable by its group", "van20.cfg", Kind::GroupWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        freshNode();
        openToAll();
        // The line the other user would have the door talk on: a pty of theirs.
        const std::unique_ptr<CallerLine> nobodysLine = CallerLine::onPty();
        const bool registerFile = c.file == "COM3.DEF";
        if (registerFile) {
            std::string doorSys = node().read("DOOR.SYS").value_or("");
            doorSys.replace(0, 5, "COM3:");
            node().write("DOOR.SYS", doorSys);
            node().write("vantrell.ports", "COM3=" + caller->portTarget() + "\n");
            node().write("COM3.DEF", "1004\r\n1006\r\n");
        }
        const fs::path path = node() / c.file;
        const std::string contents = c.file == "vantrell.ports" ? "COM" + std::string(registerFile ? "3" : "1") + "=" +
                                                                      nobodysLine->portTarget() + "\n"
                                                                : node().read(c.file).value_or("");
        std::string mode = "0644";
        if (c.kind == Kind::WrittenByNobody) {
            fs::remove(path);
            ASSERT_TRUE(writeAsNobody(path, contents));
        } else {
            node().write(c.file, contents);
            mode = c.kind == Kind::WritableByAll ? "0666" : "0664";
            ASSERT_EQ(::chmod(path.c_str(), c.kind == Kind::WritableByAll ? 0666 : 0664), 0);
        }
        const std::string owner = c.kind == Kind::WrittenByNobody ? "nobody" : "root";
        const std::string remedy = c.kind == Kind::WrittenByNobody ? "chown root " : "chmod o-w ";

        startDoor({config});
        if (c.kind == Kind::GroupWritable) {
            ASSERT_TRUE(caller->waitFor(kContinue)) << door->errors();
            caller->send("\r");
            EXPECT_EQ(door->waitForExit(), 0);
            EXPECT_EQ(door->errors(), "");
            continue;
        }
        const std::string fileNamed = c.file == "van20.cfg" ? config : c.file;
        const std::string refusal = "error 75 (Path/File access error): " + fileNamed + " is owned by " + owner +
                                    " with mode " + mode +
                                    ", and the door obeys only a file of root that others may not write: ";
        if (c.file == "vantrell.ports") {
            EXPECT_EQ(door->waitForExit(), 2);
            EXPECT_THAT(door->errors(), HasSubstr("vantrell: vantrell.ports: " + refusal)) << door->errors();
        } else {
            EXPECT_EQ(door->waitForExit(), 0);
            EXPECT_THAT(door->errors(), HasSubstr("vantrell: " + refusal)) << door->errors();
            EXPECT_THAT(node().read("vantrell.err").value_or(""), HasSubstr("ERROR 75 at line 0"));
        }
        EXPECT_THAT(door->errors(), HasSubstr(remedy));
        EXPECT_EQ(nobodysLine->received(), "");
        EXPECT_EQ(caller->received(), "");
    }
}

// A link the other user made in their own directory is not followed, to a
// file only root may read: neither the announcement nor the drop file's
// first line reaches the caller, the screen or a log.
TEST_F(ForeignFilesTest, ALinkOfAnotherUserIsNotReadThrough) {
    for (const std::string name : {"vantrell.txt", "DOOR.SYS"}) {
        SCOPED_TRACE(name);
        freshNode();
        giveNodeAway();
        fs::remove(node() / name);
        ASSERT_TRUE(linkAsNobody(secrets / "shadow", node() / name));

        startDoor({config});
        EXPECT_EQ(door->waitForExit(), 0) << door->errors();
        EXPECT_THAT(door->errors(), HasSubstr("vantrell: error 75 (Path/File access error): "));
        EXPECT_THAT(door->errors(), HasSubstr(name));
        EXPECT_THAT(node().read("vantrell.err").value_or(""), HasSubstr("ERROR 75 at line 0"));
        for (const std::string& seen :
             {caller->received(), door->output(), door->errors(), node().read("vantrell.why").value_or(""),
              node().read("vantrell.err").value_or("")}) {
            EXPECT_THAT(seen, Not(HasSubstr("ROOT ONLY")));
        }
    }
}

// TEXT and SETUP run by root never write through the other user's link: the
// file it points to is unchanged, the link stays, and the sysop is told.
TEST_F(ForeignFilesTest, TextAndSetupNeverWriteThroughALinkOfAnotherUser) {
    struct Case {
        const char* mode;
        const char* file;
        std::string answers;
    };
    const Case cases[] = {
        {"TEXT", "vantrell.txt", "root::0:0::/root:/bin/sh\n\n\n\n\n\n\n\n\n\n"},
        {"SETUP", "van20.cfg", "root::0:0::/root:/bin/sh\nJohn\nSmith\n/bbs/DOOR.SYS\nn\n3\n"},
    };
    freshNode();
    giveNodeAway();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(node() / c.file);
        ASSERT_TRUE(linkAsNobody(secrets / "shadow", node() / c.file));
        node().write("answers", c.answers);
        const std::string command = "cd " + shellQuoted(node().path().string()) + " && " + shellQuoted(doorBinary()) +
                                    " " + c.mode + " < answers > screen.log 2> errors.log";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 3);
        EXPECT_THAT(node().read("errors.log").value_or(""),
                    HasSubstr(std::string(c.mode) + ": could not write " + c.file + " (error 70"));
        EXPECT_EQ(secret(), "ROOT ONLY first line\r\nROOT ONLY second line\r\n");
        EXPECT_TRUE(fs::is_symlink(node() / c.file));
    }
}

// A drop file's line the door quotes (a port, a comm type) that holds a
// screen clear, a title change and goes on and on: the cause log (0640) and
// standard error show it escaped and at most 80 characters long.
TEST_F(ForeignFilesTest, AQuotedDropFileLineIsEscapedAndShort) {
    const std::string hostile = "\x1b[2J\x1b]0;owned\x07" + std::string(3000, 'x');
    const std::string shown = "\\x1b[2J\\x1b]0;owned\\x07";
    struct Case {
        const char* label;
        std::string dropName;
        std::string dropFile;
        std::string before;  // the report's words just before the quote
    };
    const Case cases[] = {
        {"a port", "DOOR.SYS", crlfLines({hostile, "2400", "8"}), "DOOR.SYS line 1: port \""},
        {"a comm type", "DOOR32.SYS",
         crlfLines({hostile, "5", "2400", "Board", "1", "Jane Caller", "Jane", "10", "30", "1", "1"}),
         "unknown comm type \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        freshNode();
        openToAll();
        node().write(c.dropName, c.dropFile);
        node().write("van20.cfg",
                     crlfLines({"Night Owl BBS", "Sam", "Sysop", (node() / c.dropName).string(), "NO", "3"}));

        startDoor({config});
        EXPECT_EQ(door->waitForExit(), 0) << door->errors();
        EXPECT_EQ(modeOf(node() / "vantrell.why"), "0640");
        const std::string why = node().read("vantrell.why").value_or("");
        for (const std::string& report : {why, door->errors()}) {
            const std::size_t start = report.find(c.before);
            ASSERT_NE(start, std::string::npos) << visible(report);
            const std::size_t quoteStart = start + c.before.size();
            const std::string quoted = report.substr(quoteStart, report.find('"', quoteStart) - quoteStart);
            EXPECT_EQ(quoted.rfind(shown, 0), 0u) << quoted;
            EXPECT_LE(quoted.size(), 80u) << quoted;
            EXPECT_EQ(quoted.substr(quoted.size() - 3), "...");
            for (char byte : report) {
                const auto b = static_cast<unsigned char>(byte);
                EXPECT_TRUE(b >= 0x20 || byte == '\r' || byte == '\n') << visible(report);
            }
        }
    }
}

// A file of `lead`, then a line of a gigabyte of `fill`, then `rest`,
// written a mebibyte at a time (a hole would read as NULs, which the line
// rules drop, so the long line must be real bytes).
void writeGigabyteLine(const fs::path& path, const std::string& lead, char fill, const std::string& rest) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, fill);
    bool wrote = ::write(fd, lead.data(), lead.size()) == static_cast<ssize_t>(lead.size());
    for (int i = 0; wrote && i < 1024; ++i)
        wrote = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    wrote = wrote && ::write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
    ::close(fd);
    ASSERT_TRUE(wrote) << "no room for a gigabyte in " << path;
}

// A gigabyte-long line in each small file the door reads: the run goes as
// ever in an address space a small fraction of that line (prlimit --as), the
// line cut to its first bytes, instead of dying of an allocation it cannot
// have.
TEST(SmallFilesTest, AGigabyteLineInAnySmallFileRunsInBoundedMemory) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    if (std::system("command -v prlimit > /dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit is not installed";
    struct Case {
        const char* label;
        std::string file;
        std::string lead;
        char fill;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"the board's name in the configuration", "van20.cfg", "", 'N', ""},
        {"a comment in the ports map", "vantrell.ports", "#", 'c', "\n"},
        {"the caller's name in the drop file", "DOOR.SYS", "", 'J', ""},
        {"a register address", "COM3.DEF", "1004", ' ', "\r\n1006\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NodeDirectory node;
        const std::unique_ptr<CallerLine> caller = CallerLine::onPty();
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        const std::string config = writeCallerSetup(node, setup);
        node.writeAnnouncement({"Tonight: the door is open."});
        const std::string doorSys = node.read("DOOR.SYS").value_or("");
        const std::string configLines = node.read("van20.cfg").value_or("");
        if (c.file == "van20.cfg") {
            writeGigabyteLine(node / "van20.cfg", "", c.fill, configLines);
        } else if (c.file == "vantrell.ports") {
            writeGigabyteLine(node / "vantrell.ports", c.lead, c.fill, c.rest + "COM1=" + caller->portTarget() + "\n");
        } else if (c.file == "DOOR.SYS") {
            // Line 10, the caller's name, a gigabyte long.
            std::size_t tenth = 0;
            for (int n = 1; n < 10; ++n) tenth = doorSys.find("\r\n", tenth) + 2;
            writeGigabyteLine(node / "DOOR.SYS", doorSys.substr(0, tenth), c.fill,
                              doorSys.substr(doorSys.find("\r\n", tenth)));
        } else {
            node.write("DOOR.SYS", "COM3:" + doorSys.substr(5));
            node.write("vantrell.ports", "COM3=" + caller->portTarget() + "\n");
            writeGigabyteLine(node / "COM3.DEF", c.lead, c.fill, c.rest);
        }
        if (HasFatalFailure()) return;

        ChildSetup child;
#if defined(__SANITIZE_ADDRESS__)
        child.command = {doorBinary(), config};  // the sanitizer reserves more address space than any bound
#else
        child.command = {"/usr/bin/prlimit", "--as=268435456", "--", doorBinary(), config};
#endif
        child.environment = inheritedEnvironment();
        child.directory = node.path();
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int errors = ::open((node / "door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        child.standardFds = {devNull, devNull, errors};
        std::optional<int> status;
        {
            SpawnedProcess run(child);
            ::close(devNull);
            ::close(errors);
            caller->closeDoorEnd();
            if (caller->waitFor(kContinue)) caller->send("\r");
            status = run.waitForExit();
        }
        EXPECT_EQ(status, 0) << node.read("door.log").value_or("");
        EXPECT_EQ(node.read("door.log").value_or("<missing>"), "");
        EXPECT_THAT(caller->received(), HasSubstr("Tonight: the door is open.")) << visible(caller->received());
        fs::remove(node / c.file);
    }
}

}  // namespace
