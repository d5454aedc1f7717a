#pragma once
// The built program on a pseudo-terminal that is its controlling terminal,
// as a sysop's terminal (or a board's pty) hands it over.
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/line_collector.hpp"
#include "support/spawned_process.hpp"

namespace vantrell::e2e {

// How the terminal takes output when the program starts: at once, not at
// all after XOFF (tcflow), or not at all as nobody reads it and its buffer
// is already full.
enum class Stall { None, Xoff, Unread };

// Who started the program on the pty: a sysop's shell with job control (the
// program in front of the terminal in a group of its own), or a board that
// made the pty's session for it (forkpty, script): the first group.
enum class Starter { JobControlShell, Board };

// The program runs in `dir` in a session of its own whose terminal is the
// pty (80x25): standard input and output on it, standard error to
// dir/door.log, TERM as given (nullopt: unset), every signal at its default
// and no core files. A reader thread collects what arrives on the pty unless
// reading is held, as a terminal that stopped reading does.
class PtySession {
public:
    PtySession(const fs::path& dir, const std::vector<std::string>& arguments,
               const std::optional<std::string>& term = std::string("xterm-256color"), Stall stall = Stall::None,
               Starter starter = Starter::JobControlShell);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t pid() const;
    void type(std::string_view bytes);
    std::string output() const;
    bool waitForOutput(std::string_view text, std::chrono::milliseconds patience = kPatience) const;
    // Stops (true) or resumes reading the pty's output.
    void holdReading(bool hold);
    // Output flow on the terminal, as XOFF / XON (tcflow) do it.
    void stopOutput();
    void startOutput();
    // Ends a stall the program started with.
    void endStall();
    // Closes the pty's far side: the terminal hangs up.
    void hangUp();
    // Hangs up the moment `text` has arrived (the reader thread does it).
    void hangUpOnArrival(const std::string& text);
    bool hungUp() const { return hungUp_; }
    // The exit status, or minus the signal number that ended the program.
    std::optional<int> waitForExit(std::chrono::milliseconds patience = kPatience);
    // The terminal's modes before the program started, and now.
    const termios& modesBefore() const { return before_; }
    termios modesNow() const;
    std::string errors() const;

private:
    fs::path dir_;
    std::atomic<int> master_{-1};
    int slave_ = -1;  // held open so the modes can be read after the program ended
    Stall stall_;
    termios before_{};
    std::atomic<bool> hungUp_{false};
    std::unique_ptr<SpawnedProcess> process_;
    std::unique_ptr<LineCollector> collector_;
};

// A caller's run on `caller`'s line (node files written for it), with the
// pty as the sysop's terminal.
std::unique_ptr<PtySession> startCallerRun(const NodeDirectory& node, const CallerLine& caller,
                                           const std::optional<std::string>& term = std::string("xterm-256color"),
                                           Stall stall = Stall::None, Starter starter = Starter::JobControlShell);

// The 25 rows (trailing blanks cut) an 80x25 terminal shows after these
// bytes, replayed in a tmux pane; empty when tmux cannot be run.
std::vector<std::string> screenAfter(const std::string& bytes, const fs::path& scratchDir);

// True when both hold the same terminal modes.
bool sameModes(const termios& a, const termios& b);

}  // namespace vantrell::e2e
