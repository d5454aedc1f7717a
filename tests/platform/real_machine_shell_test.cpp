// The real machine's command shell runs only on a sysop's terminal: never on
// the caller's descriptors of a headless run, never on a terminal that hung
// up. Each machine lives in a child process of its own (it takes over the
// signals and the terminal).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/machine/real_machine.hpp"
#include "support/e2e_harness.hpp"

namespace vantrell::platform {
namespace {

using e2e::NodeDirectory;

// A shell that leaves traces: words on its standard output and a file.
void writeTracingShell(const NodeDirectory& node) {
    node.write("shell.sh", "#!/bin/sh\necho PWNED\ntouch shell.ran\n");
    ::chmod((node / "shell.sh").c_str(), 0755);
}

// Starts `body` in a new session in a child, the tracing shell as COMSPEC.
pid_t startChild(const NodeDirectory& node, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::chdir(node.path().c_str()) != 0) ::_exit(99);
        ::setenv("COMSPEC", (node / "shell.sh").c_str(), 1);
        ::setenv("TERM", "xterm", 1);
        ::_exit(body());
    }
    return child;
}

int exitStatusOf(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Bit 0: a shell was available before; bit 1: after.
constexpr int kBefore = 1;
constexpr int kAfter = 2;

TEST(RealMachineShellTest, HeadlessRunWithTheCallerOnStdioRunsNoShell) {
    NodeDirectory node;
    writeTracingShell(node);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);

    const int status = exitStatusOf(startChild(node, [&] {
        ::dup2(ends[1], 0);
        ::dup2(ends[1], 1);
        int result = 0;
        {
            RealMachine::Options options;
            options.stdioMayBeCaller = true;
            RealMachine machine(options);
            if (machine.shellAvailable()) result |= kAfter;
            machine.runShell();
        }
        return result;
    }));
    ::close(ends[1]);

    EXPECT_EQ(status, 0) << "no shell may be offered";
    EXPECT_FALSE(node.read("shell.ran").has_value()) << "a shell ran";
    char bytes[256];
    const ssize_t got = ::recv(ends[0], bytes, sizeof bytes, MSG_DONTWAIT);
    EXPECT_LE(got, 0) << "the caller received: " << std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(ends[0]);
}

TEST(RealMachineShellTest, SysopsTerminalThatHungUpRunsNoShell) {
    NodeDirectory node;
    writeTracingShell(node);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);

    const pid_t child = startChild(node, [&] {
        ::close(ready[0]);
        ::close(master);  // the test's alone: closing it hangs the terminal up
        // The terminal the run was started on, the sysop's by their word.
        const int fd = ::open(slave.c_str(), O_RDWR);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        int result = 0;
        {
            RealMachine::Options options;
            options.ports.localScreen = true;
            RealMachine machine(options);
            if (machine.shellAvailable()) result |= kBefore;
            (void)!::write(ready[1], "r", 1);
            // The sysop's side goes away.
            pollfd hangUp{0, POLLIN, 0};
            for (int tries = 0; tries < 100 && !(hangUp.revents & POLLHUP); ++tries) ::poll(&hangUp, 1, 100);
            if (machine.shellAvailable()) result |= kAfter;
            machine.runShell();
        }
        return result;
    });
    ::close(ready[1]);
    // The terminal's output is read until the machine is up, then the
    // terminal is closed.
    char byte = 0;
    pollfd fds[2] = {{ready[0], POLLIN, 0}, {master, POLLIN, 0}};
    while (::poll(fds, 2, 10'000) > 0 && !(fds[0].revents & (POLLIN | POLLHUP))) {
        char drained[4096];
        if (fds[1].revents & POLLIN) (void)!::read(master, drained, sizeof drained);
    }
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(master);
    const int status = exitStatusOf(child);
    ::close(ready[0]);

    EXPECT_EQ(status, kBefore) << "a shell only while the terminal is there";
    EXPECT_FALSE(node.read("shell.ran").has_value()) << "a shell ran on a terminal that hung up";
}

}  // namespace
}  // namespace vantrell::platform
