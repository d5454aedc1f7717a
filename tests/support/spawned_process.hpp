#pragma once
// A program a test starts and ends: fork, a session of its own or not, the
// child's standard descriptors, exec; then a bounded wait for its exit
// status, and on the way out a kill of everything it started.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"

namespace vantrell::e2e {

struct ChildSetup {
    std::vector<std::string> command;      // the program's path, then its arguments
    std::vector<std::string> environment;  // all of it, "NAME=value"
    fs::path directory;                    // the child's working directory
    // A session (and so a process group) of its own, without a controlling
    // terminal: as a board starts a door. Otherwise it stays in the test's.
    bool ownSession = true;
    // The test's descriptors that become the child's 0, 1 and 2.
    std::array<int, 3> standardFds{-1, -1, -1};
    // Descriptor 0, a terminal, becomes the new session's controlling
    // terminal; the child ends with 125 when it cannot.
    bool terminalIsControlling = false;
    // Every signal at its default and none blocked, and no core files: as a
    // fresh login shell would start it, whatever the test changed.
    bool pristine = false;
    // With a controlling terminal: the program runs as a sysop's shell with
    // job control runs a command, as the foreground job in a process group
    // of its own under a session leader that waits for it and ends as it
    // ended. pid() is the program's.
    bool foregroundJob = false;
};

// The test's own environment, "NAME=value" each.
std::vector<std::string> inheritedEnvironment();

class SpawnedProcess {
public:
    // Throws when the fork fails. A child that cannot enter its directory
    // ends with 126, one that cannot exec with 127.
    explicit SpawnedProcess(const ChildSetup& setup);
    // Kills what still runs (see kill()).
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return programPid_ > 0 ? programPid_ : pid_; }
    // The exit status once it ended (minus the signal number when a signal
    // killed it); nullopt when it still runs after `patience`.
    std::optional<int> waitForExit(std::chrono::milliseconds patience = kPatience);
    // SIGKILL to its process group (to it alone when it shares the test's),
    // so what it started goes too, then waits for it. Nothing once it ended.
    void kill();

private:
    pid_t pid_ = -1;
    // The program itself when it runs under a session leader of the test's.
    pid_t programPid_ = -1;
    bool ownGroup_ = false;
    std::optional<int> status_;
};

}  // namespace vantrell::e2e
