#include "support/spawned_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantrell::e2e {

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
    return variables;
}

namespace {

// In the child, a session leader on its terminal: forks the program into a
// group of its own in front of the terminal, tells the test its pid on
// `told`, and stays behind as the shell would, ending as the program ends.
// Only async-signal-safe calls: the test runs threads.
void runAsForegroundJob(int told) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    const pid_t program = ::fork();
    if (program < 0) ::_exit(124);
    ::setpgid(program, program);
    if (program == 0) {
        ::tcsetpgrp(0, ::getpgrp());
        ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        return;
    }
    ::tcsetpgrp(0, program);
    // Ready as a shell before the test hears the pid: from then on it may
    // hang the terminal up, and the SIGHUP that goes to the session leader
    // must find it ignored, or this process dies of it in the program's place.
    // A hang-up or the terminal's keys are the program's business here.
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN}) ::signal(sig, SIG_IGN);
    // The test's own descriptors (a pty's master above all, whose close is
    // the hang-up) are not the shell's to hold open.
    if (told > 3) ::close_range(3, static_cast<unsigned>(told) - 1, 0);
    ::close_range(static_cast<unsigned>(told) + 1, ~0U, 0);
    if (::write(told, &program, sizeof program) != static_cast<ssize_t>(sizeof program)) ::_exit(124);
    ::close(told);
    int raw = 0;
    while (::waitpid(program, &raw, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(raw)) ::_exit(WEXITSTATUS(raw));
    const int sig = WTERMSIG(raw);
    ::signal(sig, SIG_DFL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
}

}  // namespace

SpawnedProcess::SpawnedProcess(const ChildSetup& setup) : ownGroup_(setup.ownSession) {
    // Everything the child needs is made before fork: the test runs threads,
    // so the child may only make async-signal-safe calls.
    std::vector<std::string> words = setup.command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = setup.environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string directory = setup.directory.string();
    const std::array<int, 3> fds = setup.standardFds;

    int told[2] = {-1, -1};
    if (setup.foregroundJob && ::pipe2(told, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        if (setup.ownSession) ::setsid();
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        for (int target = 0; target < 3; ++target) ::dup2(fds[static_cast<std::size_t>(target)], target);
        if (setup.terminalIsControlling && ::ioctl(0, TIOCSCTTY, 0) != 0) ::_exit(125);
        if (setup.foregroundJob) runAsForegroundJob(told[1]);
        if (setup.pristine) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (setup.foregroundJob) {
        ::close(told[1]);
        pid_t program = -1;
        if (::read(told[0], &program, sizeof program) == static_cast<ssize_t>(sizeof program)) programPid_ = program;
        ::close(told[0]);
    }
}

SpawnedProcess::~SpawnedProcess() { kill(); }

void SpawnedProcess::kill() {
    if (pid_ <= 0 || status_) return;
    if (programPid_ > 0) ::kill(-programPid_, SIGKILL);
    ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

std::optional<int> SpawnedProcess::waitForExit(std::chrono::milliseconds patience) {
    if (status_) return status_;
    eventually(
        [&] {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            return true;
        },
        patience);
    return status_;
}

}  // namespace vantrell::e2e
