#include "platform/process/sysop_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "model/ansi_colours.hpp"
#include "model/cp437.hpp"
#include "model/utf8_cp437.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/process/signals.hpp"

namespace vantrell::platform {

using model::PcScreen;

namespace {

constexpr int kStopLookMillis = 200;
constexpr int kShellHangUpGraceMillis = 500;
constexpr int kShellEndLookMillis = 10;

// The SGR sequence for a PC colour pair; bright foregrounds are the
// terminal's bright colours, as the renderer draws them.
std::string sgrFor(int fg, int bg) {
    return "\x1b[0;" + std::to_string((fg >= 8 ? 90 : 30) + model::ansiOfPc(fg)) + ";" +
           std::to_string(40 + model::ansiOfPc(bg)) + "m";
}

// In the child before exec: every descriptor above 2 but `keep` goes.
void closeDescriptorsAbove2(int keep, int limit) {
    const auto last = static_cast<unsigned>(keep);
    if ((keep <= 3 || ::close_range(3, last - 1, 0) == 0) && ::close_range(last + 1, ~0U, 0) == 0) return;
    for (int fd = 3; fd < limit; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

// Until the shell ends, stops (seen at the next look, a fraction of a second
// on) or the door gets a signal. An interrupt that waits for after the shell
// keeps the signal pipe readable: then only the look at the time out sees a
// later hang-up.
void awaitShell(int exitFd) {
    pollfd fds[2];
    nfds_t count = 0;
    if (exitFd >= 0) fds[count++] = {exitFd, POLLIN, 0};
    if (signalFd() >= 0 && !signalPending()) fds[count++] = {signalFd(), POLLIN, 0};
    ::poll(fds, count, exitFd >= 0 ? kStopLookMillis : kStopLookMillis / 4);
}

bool groupGone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// The door is hung up or told to end while the shell runs: the shell's whole
// process group is hung up (and continued, should it be stopped), and what
// is left of it half a second later is killed. The shell is reaped.
void endShellGroup(pid_t child, int exitFd) {
    ::kill(-child, SIGHUP);
    ::kill(-child, SIGCONT);
    bool reaped = false;
    for (int waited = 0; waited < kShellHangUpGraceMillis; waited += kShellEndLookMillis) {
        int status = 0;
        if (!reaped) {
            const pid_t got = ::waitpid(child, &status, WNOHANG);
            reaped = got == child && !WIFSTOPPED(status);
        }
        if (reaped && groupGone(child)) return;
        pollfd fd{exitFd, POLLIN, 0};
        ::poll(&fd, !reaped && exitFd >= 0 ? 1 : 0, kShellEndLookMillis);
    }
    if (!groupGone(child)) ::kill(-child, SIGKILL);
    int status = 0;
    while (!reaped && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

}  // namespace

std::string sysopShellPath() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/bin/sh";
}

std::string screenAboveCursor(const PcScreen& screen, int terminalFd) {
    winsize size{};
    int rows = PcScreen::kRows;
    int columns = PcScreen::kColumns;
    if (::ioctl(terminalFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = std::min(rows, static_cast<int>(size.ws_row));
        columns = std::min(columns, static_cast<int>(size.ws_col));
    }
    const int cursorRow = std::min(screen.cursorRow(), rows);
    std::string bytes = "\x1b[0m\x1b[H\x1b[2J";
    for (int row = 1; row <= cursorRow; ++row) {
        int end = row < cursorRow ? columns : std::min(screen.cursorColumn() - 1, columns);
        // Blanks on black at the end of a row are the terminal's own blank.
        while (end > 0 && screen.at(row, end).ch == ' ' && screen.at(row, end).bg % 8 == 0) --end;
        bytes += "\x1b[" + std::to_string(row) + ";1H";
        int fg = -1;
        int bg = -1;
        for (int column = 1; column <= end; ++column) {
            const PcScreen::Cell& cell = screen.at(row, column);
            if (cell.fg != fg || cell.bg != bg) {
                fg = cell.fg;
                bg = cell.bg;
                bytes += sgrFor(fg, bg);
            }
            model::appendUtf8(bytes, model::cp437ToUnicode(cell.ch));
        }
        bytes += "\x1b[0m";
    }
    const int cursorColumn = std::min(screen.cursorColumn(), columns);
    bytes += "\x1b[" + std::to_string(cursorRow) + ";" + std::to_string(cursorColumn) + "H";
    return bytes;
}

ShellRun runSysopShell(int inFd, int outFd, const std::string& prelude) {
    const std::string shell = sysopShellPath();
    const char* argv[] = {shell.c_str(), nullptr};
    const int limit = descriptorLimit();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return ShellRun::NotStarted;
    const int inFlags = ::fcntl(inFd, F_GETFL);
    const int outFlags = ::fcntl(outFd, F_GETFL);
    // When the terminal is the controlling terminal, the shell's own process
    // group takes it over: the terminal's interrupt and suspend keys then
    // reach the shell alone, and a job-control shell finds itself in front.
    // A background tcsetpgrp needs SIGTTOU held off.
    const pid_t foreground = ::tcgetpgrp(inFd);
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ignoreInterruptKeys(true);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        if (foreground > 0) ::tcsetpgrp(inFd, ::getpid());
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (inFd != 0) ::dup2(inFd, 0);
        if (outFd != 1) ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        // The shell reads and writes its terminal blocking, as any program.
        if (inFlags >= 0) ::fcntl(0, F_SETFL, inFlags & ~O_NONBLOCK);
        if (outFlags >= 0) ::fcntl(1, F_SETFL, outFlags & ~O_NONBLOCK);
        closeDescriptorsAbove2(report[1], limit);
        writeAll(1, prelude);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(shell.c_str(), const_cast<char* const*>(argv));
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    if (child > 0) {
        ::setpgid(child, child);
        shellGroupRunning(child);
    }
    bool execFailed = false;
    bool endedBySignal = false;
    if (child > 0) {
        int execError = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &execError, sizeof execError);
        } while (n < 0 && errno == EINTR);
        execFailed = n == static_cast<ssize_t>(sizeof execError);
        const FileDescriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(child, &status, WUNTRACED | WNOHANG);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 || (got == child && !WIFSTOPPED(status))) break;
            if (got == child) {
                // A program that is no job-control shell stops at the suspend
                // key, with nobody else to wake it: it is given the terminal
                // and goes on.
                ::sigprocmask(SIG_BLOCK, &ttou, &before);
                if (foreground > 0) ::tcsetpgrp(inFd, child);
                ::sigprocmask(SIG_SETMASK, &before, nullptr);
                ::kill(-child, SIGCONT);
                continue;
            }
            if (pendingHangUpOrTermination() != 0) {
                endShellGroup(child, exitFd.get());
                endedBySignal = true;
                break;
            }
            awaitShell(exitFd.get());
        }
    }
    shellGroupRunning(0);
    ::close(report[0]);
    // A shell that was killed left its own group in front: the terminal is
    // taken back before its modes are touched, which a background process
    // may not do.
    ::sigprocmask(SIG_BLOCK, &ttou, &before);
    if (foreground > 0 && ::tcsetpgrp(inFd, foreground) != 0) ::tcsetpgrp(inFd, ::getpgrp());
    if (inFlags >= 0) ::fcntl(inFd, F_SETFL, inFlags);
    if (outFlags >= 0) ::fcntl(outFd, F_SETFL, outFlags);
    ignoreInterruptKeys(false);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) return ShellRun::NotStarted;
    if (endedBySignal) return ShellRun::EndedBySignal;
    return execFailed ? ShellRun::NotExecuted : ShellRun::Ran;
}

}  // namespace vantrell::platform
