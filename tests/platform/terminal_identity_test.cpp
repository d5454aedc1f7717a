// Where the door's words may go when no sysop's terminal is proven: a log
// (a regular file, or the journal systemd connected standard error to), never
// a pipe or socket a board may forward to its caller.
#include "platform/terminal/terminal_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/e2e_harness.hpp"

namespace vantrell::platform {
namespace {

// Asks in a child with standard error on `fd` and JOURNAL_STREAM as
// `journal` (unset when empty); its answer is the child's status, 2 or 3,
// so that a child that failed otherwise answers neither.
std::optional<bool> answerWithStandardErrorOn(int fd, const std::string& journal) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fd, 2);
        if (journal.empty()) {
            ::unsetenv("JOURNAL_STREAM");
        } else {
            ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
        }
        ::_exit(standardErrorIsALog() ? 2 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 2 && WEXITSTATUS(status) != 3)) return std::nullopt;
    return WEXITSTATUS(status) == 2;
}

std::string streamOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(StandardErrorIsALogTest, OnlyAFileOrTheJournalsOwnStream) {
    e2e::NodeDirectory node;
    const int file = ::open((node / "door.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    int journal[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, journal), 0);
    int other[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    const struct {
        const char* name;
        int fd;
        std::string journal;
        bool log;
    } cases[] = {
        {"a regular file", file, "", true},
        {"a pipe", pipeEnds[1], "", false},
        {"a socket, no journal named", journal[0], "", false},
        {"the journal's own socket", journal[0], streamOf(journal[0]), true},
        {"another socket than the journal's", other[0], streamOf(journal[0]), false},
        {"a pipe, the journal named", pipeEnds[1], streamOf(pipeEnds[1]), false},
        {"a stream named without its inode", journal[0], streamOf(journal[0]).substr(0, streamOf(journal[0]).find(':')),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answerWithStandardErrorOn(c.fd, c.journal), std::optional<bool>(c.log)) << c.name;
    }
    for (const int fd : {file, pipeEnds[0], pipeEnds[1], journal[0], journal[1], other[0], other[1]}) ::close(fd);
}

}  // namespace
}  // namespace vantrell::platform
