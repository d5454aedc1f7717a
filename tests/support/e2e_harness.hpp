#pragma once
// Helpers for tests that run the built `vantrell` program: a node directory
// of its own, the door as a child process, the far end of a caller's line,
// and a tmux pane standing in for the sysop's terminal.
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/expected_bytes.hpp"

namespace vantrell::e2e {

namespace fs = std::filesystem;

// How long a test waits for something the door should do promptly; generous,
// so a loaded machine does not fail a test.
inline constexpr std::chrono::milliseconds kPatience{10'000};

// The built program (VANTRELL_BINARY, made absolute), or empty when unknown.
std::string doorBinary();
bool tmuxInstalled();

// Polls `done` until it holds or `patience` passed; true when it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

std::string shellQuoted(std::string_view text);
// Runs `command` in a shell; its standard output, empty when it could not start.
std::string commandOutput(const std::string& command);
// Writes all of `bytes` to `fd`; throws naming `what` when it cannot.
void writeFully(int fd, std::string_view bytes, const std::string& what);
// Lines each ended by CR LF, as the door's files are written.
std::string crlfLines(const std::vector<std::string>& lines);
// Bytes with control and high characters spelled out, for failure messages.
std::string visible(std::string_view bytes);
// Splits text at line feeds (a last empty piece is dropped).
std::vector<std::string> splitRows(const std::string& text);
// A screen row with `texts` placed at 1-based columns, trailing blanks cut.
std::string rowWith(const std::vector<std::pair<int, std::string>>& texts);

// A fresh temporary directory, removed with everything in it at the end.
class NodeDirectory {
public:
    NodeDirectory();
    ~NodeDirectory();
    NodeDirectory(const NodeDirectory&) = delete;
    NodeDirectory& operator=(const NodeDirectory&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::optional<std::string> read(const std::string& name) const;
    // vantrell.txt with these lines, CR LF ended.
    void writeAnnouncement(const std::vector<std::string>& lines) const;

private:
    fs::path path_;
};

// --- A node set up for a caller -------------------------------------------

enum class DropFileKind { DoorSys, CallInfo };

struct CallerSetup {
    std::string boardName = "Night Owl BBS";
    std::string callerName = "Jane Caller";
    int minutesLeft = 30;
    DropFileKind dropFile = DropFileKind::DoorSys;
    std::string portTarget;  // what COM1 maps to: a device path or "stdio"
};

// Writes van20.cfg, the drop file and vantrell.ports; returns the path of
// van20.cfg, the door's argument for this caller.
std::string writeCallerSetup(const NodeDirectory& node, const CallerSetup& setup);

// --- What the caller's side receives ---------------------------------------

// The caller's bytes, from the golden files.
using testing::callerClosing;
using testing::callerMissingAnnouncement;
using testing::callerOpening;
using testing::colour;
using testing::goldenBytes;

// The local screen's rows up to the announcement: title, credit, empty row.
std::vector<std::string> titleRows();
// Row 24 of the status bar for a user, a speed label and a minutes figure.
std::string statusBarTop(const std::string& user, const std::string& speedLabel, int minutes);
std::string statusBarBottom();

// True when `log` is exactly one error-log line for `errorNumber` dated
// between `notBefore` and `notAfter` (local time).
bool isErrorLogLine(const std::string& log, int errorNumber, std::time_t notBefore, std::time_t notAfter);

// The tty device a process has as controlling terminal (0 for none), from
// /proc; nullopt when the process is gone.
std::optional<long> controllingTerminalOf(pid_t pid);

// The CPU time of a process's (one) thread and how many times it was put on
// a CPU, from /proc/PID/schedstat: a process that truly waits adds to
// neither. -1 each when it cannot be read.
struct Scheduled {
    long long cpuNanos = -1;
    long long slices = -1;
};
Scheduled scheduledSoFar(pid_t pid);

// --- The door as a child process ------------------------------------------

class SpawnedProcess;  // support/spawned_process.hpp
class LineCollector;   // support/line_collector.hpp

// Runs the program in a new session (no controlling terminal), in `dir`,
// standard input from /dev/null or `callerFd`, standard output to
// dir/door.out (or `callerFd`), standard error to dir/door.log, with
// `environment` ("NAME=value") added to the test's own. With
// `callerIsTerminal` the caller's terminal `callerFd` is all of 0-2 and the
// session's controlling terminal, as a board that runs doors on a pty does.
class DoorProcess {
public:
    DoorProcess(const fs::path& dir, const std::vector<std::string>& arguments, int callerFd = -1,
                bool callerIsTerminal = false, const std::vector<std::string>& environment = {});
    ~DoorProcess();
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    pid_t pid() const;
    // The exit status once the program ended (minus the signal number when a
    // signal killed it); nullopt when it still runs after `patience`.
    std::optional<int> waitForExit(std::chrono::milliseconds patience = kPatience);
    // Sends a signal once the program has its handler for it in place.
    void signalWhenCaught(int signalNumber);
    // What it wrote to standard output and standard error.
    std::string output() const;
    std::string errors() const;

private:
    fs::path dir_;
    std::unique_ptr<SpawnedProcess> process_;
};

// --- The caller's end of the line -----------------------------------------

// The caller's side: a pty master whose slave the door opens by name, or one
// end of a socket pair whose other end is the door's standard input/output.
// Everything that arrives is collected by a reader thread.
class CallerLine {
public:
    static std::unique_ptr<CallerLine> onPty();
    static std::unique_ptr<CallerLine> onSocket();
    ~CallerLine();
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    // What vantrell.ports maps COM1 to.
    std::string portTarget() const;
    // The descriptor the door gets as stdin/stdout (socket only; else -1),
    // and closing the test's copy once the door has it.
    int doorEnd() const { return doorEnd_; }
    void closeDoorEnd();

    void send(std::string_view bytes);
    std::string received() const;
    bool waitFor(std::string_view text, std::chrono::milliseconds patience = kPatience) const;
    bool waitForBytes(std::size_t count, std::chrono::milliseconds patience = kPatience) const;
    // Drops the line: the caller hangs up.
    void hangUp();
    // The modes of the pty slave as they are now (pty only).
    std::optional<termios> lineModes() const;
    // The test's own descriptor on the pty slave (pty only; else -1).
    int slaveFd() const { return heldSlaveFd_; }
    // Sets HUPCL on the pty slave (a fresh pty starts without it); false when
    // that failed or the line is no pty.
    bool setHangUpOnClose();

private:
    CallerLine(int callerFd, int doorEnd, std::string slavePath, int heldSlaveFd);

    int callerFd_;
    int doorEnd_;
    std::string slavePath_;
    int heldSlaveFd_;
    std::unique_ptr<LineCollector> collector_;
};

// --- The sysop's terminal --------------------------------------------------

// One tmux server of our own with one pane, 80x25 unless the options say
// otherwise. The pane runs the program
// with `arguments` in `dir`, SHELL=/bin/sh and no COMSPEC (unless the options
// say otherwise), recording the terminal's modes before and after it (stty
// -g) and its exit status. The pane then stays, showing the program's last
// screen: the alternate screen is off in this server unless asked for.
class TmuxPane {
public:
    struct Options {
        std::string comspec;           // COMSPEC for the program; empty: unset
        bool alternateScreen = false;  // the terminal's alternate screen on
        std::string redirections;      // shell redirections for the program
        std::string program;           // a program to run instead of the door (a telnet client)
        int columns = 80;              // the pane's size
        int rows = 25;
    };

    TmuxPane(const fs::path& dir, const std::vector<std::string>& arguments);
    TmuxPane(const fs::path& dir, const std::vector<std::string>& arguments, const Options& options);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    void type(const std::string& text);      // literal text
    void press(const std::string& keyName);  // a tmux key name: Enter, F10, Up, M-d
    std::string screen() const;              // rows joined by line feeds
    std::vector<std::string> rows() const;   // at least 25 rows, trailing blanks cut
    std::string colouredRow(int row) const;  // one row with its SGR sequences
    bool waitFor(const std::string& text, std::chrono::milliseconds patience = kPatience) const;
    bool waitForRows(const std::function<bool(const std::vector<std::string>&)>& done,
                     std::chrono::milliseconds patience = kPatience) const;
    // The program's exit status once it ended; nullopt when it runs on.
    std::optional<int> waitForExit(std::chrono::milliseconds patience = kPatience) const;
    std::optional<pid_t> doorPid() const;
    // The `stty -g` lines recorded before and after the program ran.
    std::optional<std::string> modesBefore() const;
    std::optional<std::string> modesAfter() const;

private:
    std::string tmux(const std::string& arguments) const;

    fs::path dir_;
    std::string socket_;
};

// Under a door's shell escape in `pane`: waits for the shell's banner, shows
// that a shell really answers there (it works out a sum) and leaves it with
// exit. Empty when all went so, else what did not and the screen.
std::string useTheDoorsShell(TmuxPane& pane);

// The minutes figure shown in a status bar row, or -1.
int statusBarMinutes(const std::string& row24);

}  // namespace vantrell::e2e
