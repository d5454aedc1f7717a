#include "support/spawned_process.hpp"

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

    pid_ = ::fork();
    if (pid_ == 0) {
        if (setup.ownSession) ::setsid();
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        for (int target = 0; target < 3; ++target) ::dup2(fds[static_cast<std::size_t>(target)], target);
        if (setup.terminalIsControlling && ::ioctl(0, TIOCSCTTY, 0) != 0) ::_exit(125);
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
}

SpawnedProcess::~SpawnedProcess() { kill(); }

void SpawnedProcess::kill() {
    if (pid_ <= 0 || status_) return;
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
