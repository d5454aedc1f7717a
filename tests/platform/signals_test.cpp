// What a fatal signal puts back before it ends the process: the restorers
// registered with signals, each once, in the order they came.
#include "platform/process/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vantrell::platform {
namespace {

int gReport = -1;  // the child's end of the pipe the restorers write to

void restoreLine() { (void)!::write(gReport, "L", 1); }
void restoreTerminal() { (void)!::write(gReport, "T", 1); }
void removeSocket() { (void)!::write(gReport, "S", 1); }

TEST(FatalSignalTest, RunsEachRestorerOnceInItsOrderThenEndsAsTheSignalWould) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        gReport = fds[1];
        restoreOnFatalSignal(restoreLine);
        restoreOnFatalSignal(restoreTerminal);
        restoreOnFatalSignal(restoreLine);  // a second start-up keeps its place
        restoreOnFatalSignal(removeSocket);
        installSignalHandlers();
        ::raise(SIGUSR1);
        ::_exit(0);  // only if the signal did not end the process
    }
    ::close(fds[1]);
    std::string ran;
    char byte = 0;
    while (::read(fds[0], &byte, 1) == 1) ran += byte;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(ran, "LTS");
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
}

}  // namespace
}  // namespace vantrell::platform
