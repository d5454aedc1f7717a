/*
 * Runs the built door as a real program and plays the people around it: a caller on a pty or
 * socket pair, and a sysop at a tmux pane. A test makes a node directory, writes the set-up files
 * into it, then starts the door there as a direct child or inside the pane. Results come back
 * through files in that directory, a collector on the caller's descriptor, or captures of the
 * pane's screen. Waits take a time limit, so a silent door gives a false or empty result.
 */
#include "support/e2e_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/line_collector.hpp"
#include "support/spawned_process.hpp"

namespace vantrell::e2e {

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives nullopt and an empty one gives an empty string. The pollers
// below rely on that difference to tell a process that is gone from one that has written nothing
// yet.
std::optional<std::string> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::string trimmedRight(std::string text) {
    // For a text of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// --- Small helpers ---------------------------------------------------------

std::string doorBinary() {
    const char* binary = std::getenv("VANTRELL_BINARY");
    if (binary == nullptr || *binary == '\0' || !fs::exists(binary)) return "";
    // Made absolute because the door is started in another directory, where a relative path would
    // no longer lead to it.
    return fs::absolute(binary).string();
}

bool tmuxInstalled() { return std::system("command -v tmux > /dev/null 2>&1") == 0; }

// The condition is tested before the clock, so it gets at least one try even with no patience at
// all. It may run many times, so it should be cheap and free of lasting effects.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and the quote opened again: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string crlfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string visible(std::string_view bytes) {
    std::string out;
    char spelled[8];
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xB3 would be negative and print with extra digits.
        // As unsigned it stays 179 and fits the buffer as \xB3.
        const auto c = static_cast<unsigned char>(byte);
        if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // A line feed is spelled out and also kept, so the message breaks where the data does.
            out += "\\n\n";
        } else if (c < 32 || c >= 127) {
            std::snprintf(spelled, sizeof spelled, "\\x%02X", c);
            out += spelled;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> splitRows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    // Empty rows in the middle are kept: "a\n\nb\n" gives "a", "" and "b". An empty text gives no
    // rows.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        rows.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return rows;
}

std::string rowWith(const std::vector<std::pair<int, std::string>>& texts) {
    std::string row(80, ' ');
    for (const auto& [column, text] : texts) {
        const auto at = static_cast<std::size_t>(column - 1);
        // A text that runs past column 80 widens the row, as replace would throw for a start
        // beyond the end. Where texts overlap, the later one wins.
        if (row.size() < at + text.size()) row.resize(at + text.size(), ' ');
        row.replace(at, text.size(), text);
    }
    return trimmedRight(row);
}

// --- Node directory --------------------------------------------------------

NodeDirectory::NodeDirectory() {
    std::string pattern = (fs::temp_directory_path() / "vantrell-e2e-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // string and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
}

NodeDirectory::~NodeDirectory() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

void NodeDirectory::write(const std::string& name, const std::string& bytes) const {
    writeFileBytes(path_ / name, bytes);
}

std::optional<std::string> NodeDirectory::read(const std::string& name) const { return fileBytes(path_ / name); }

void NodeDirectory::writeAnnouncement(const std::vector<std::string>& lines) const {
    write("vantrell.txt", crlfLines(lines));
}

// --- Caller set-up files ---------------------------------------------------

std::string writeCallerSetup(const NodeDirectory& node, const CallerSetup& setup) {
    const bool doorSys = setup.dropFile == DropFileKind::DoorSys;
    const std::string dropName = doorSys ? "DOOR.SYS" : "CALLINFO.BBS";
    // Lines that are not set below stay "0", so the file has its full number of lines whatever the
    // test cares about.
    std::vector<std::string> drop(doorSys ? 52 : 35, "0");
    // Numbers lines from 1, so line(19) is drop[18]. The reference return type is needed, as
    // without it the assignments below would change a copy.
    auto line = [&drop](int n) -> std::string& { return drop[static_cast<std::size_t>(n - 1)]; };
    if (doorSys) {
        line(1) = "COM1:";
        line(2) = "2400";
        line(3) = "8";
        line(10) = setup.callerName;
        line(19) = std::to_string(setup.minutesLeft);
    } else {
        line(1) = setup.callerName;
        line(2) = "0";  // the speed code for 2400
        line(5) = std::to_string(setup.minutesLeft);
        line(27) = "8";
        line(28) = "REMOTE";
        line(29) = "COM1";
    }
    node.write(dropName, crlfLines(drop));
    // The last entry has to agree with the drop file named two lines before it: "3" goes with
    // DOOR.SYS and "2" with CALLINFO.BBS.
    node.write("van20.cfg",
               crlfLines({setup.boardName, "Sam", "Sysop", (node / dropName).string(), "NO", doorSys ? "3" : "2"}));
    node.write("vantrell.ports", "COM1=" + setup.portTarget + "\n");
    return (node / "van20.cfg").string();
}

// --- Expected bytes and screens --------------------------------------------

std::vector<std::string> titleRows() {
    return {"The VANTRELL DOOR by Q&Z Software    Version 2.0", "The Q&Z BBS             (555) 555-0142       09/25/91",
            ""};
}

std::string statusBarTop(const std::string& user, const std::string& speedLabel, int minutes) {
    return rowWith({{2, user}, {31, "Vantrell Door 2.0"}, {60, "(" + speedLabel + ")"}, {77, std::to_string(minutes)}});
}

std::string statusBarBottom() {
    return rowWith({{2, "[Alt-D]=Drop to DOS"}, {24, "[F10]=Return to WILDCAT"}, {49, "[F7]=Chat On"}});
}

// The file holds run time, waiting time and the number of time slices, in that order. If it cannot
// be opened the stream has already failed, so the reads leave the -1 defaults alone.
Scheduled scheduledSoFar(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    Scheduled so;
    long long waitNanos = 0;
    in >> so.cpuNanos >> waitNanos >> so.slices;
    return so;
}

std::string useTheDoorsShell(TmuxPane& pane) {
    const std::string banner = rowWith({{20, " Type EXIT to return to Vantrell Door"}});
    if (!pane.waitForRows([&](const std::vector<std::string>& rows) { return rows[0] == banner; })) {
        return "no shell banner:\n" + pane.screen();
    }
    // The sum is sent unsolved. The echo of the typed command shows only the formula, so
    // "shell-42" can appear only when a shell has worked it out.
    pane.type("echo shell-$((6*7))");
    pane.press("Enter");
    if (!pane.waitFor("shell-42")) return "no shell answered:\n" + pane.screen();
    pane.type("exit");
    pane.press("Enter");
    return "";
}

int statusBarMinutes(const std::string& row24) {
    // Column 77 is index 76, where statusBarTop puts the figure. A row cut shorter than 77
    // characters has no figure, and the digit check below keeps stoi from throwing on other text.
    if (row24.size() < 77) return -1;
    const std::string figure = row24.substr(76);
    if (figure.empty() || figure.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(figure);
}

bool isErrorLogLine(const std::string& log, int errorNumber, std::time_t notBefore, std::time_t notAfter) {
    const std::regex pattern("Vantrell Door ERROR " + std::to_string(errorNumber) +
                             " at line 0 on (\\d\\d)-(\\d\\d)-(\\d{4}) at (\\d\\d):(\\d\\d):(\\d\\d)\r\n");
    std::smatch match;
    // The whole log has to match, so a second line, or anything before or after the first, makes
    // the answer false.
    if (!std::regex_match(log, match, pattern)) return false;
    std::tm when{};
    when.tm_mon = std::stoi(match[1]) - 1;
    when.tm_mday = std::stoi(match[2]);
    when.tm_year = std::stoi(match[3]) - 1900;
    when.tm_hour = std::stoi(match[4]);
    when.tm_min = std::stoi(match[5]);
    when.tm_sec = std::stoi(match[6]);
    // Lets mktime work out whether daylight saving time applied. A fixed 0 could put the stamp an
    // hour off for part of the year.
    when.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&when);
    // The door rounds its clock to the nearest second.
    return stamped >= notBefore - 1 && stamped <= notAfter + 1;
}

std::optional<long> controllingTerminalOf(pid_t pid) {
    const std::optional<std::string> stat = fileBytes("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // Fields after the command name: state ppid pgrp session tty_nr ...
    const std::size_t nameEnd = stat->rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(nameEnd + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, tty = 0;
    if (!(fields >> state >> parent >> group >> session >> tty)) return std::nullopt;
    return tty;
}

// --- Door process ----------------------------------------------------------

DoorProcess::DoorProcess(const fs::path& dir, const std::vector<std::string>& arguments, int callerFd,
                         bool callerIsTerminal, const std::vector<std::string>& environment)
    : dir_(dir) {
    const std::string binary = doorBinary();
    if (binary.empty()) throw std::runtime_error("VANTRELL_BINARY is not set to the built program");
    ChildSetup setup;
    setup.command = {binary};
    setup.command.insert(setup.command.end(), arguments.begin(), arguments.end());
    // The test's own variables come first: the first of two names is the one taken.
    setup.environment = environment;
    for (std::string& variable : inheritedEnvironment()) setup.environment.push_back(std::move(variable));
    setup.directory = dir;

    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "door.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((dir / "door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Closes just the files opened here. The caller's descriptor belongs to whoever passed it in
    // and stays open.
    const auto closeFiles = [&] {
        for (int fd : {devNull, out, err}) {
            if (fd >= 0) ::close(fd);
        }
    };
    if (devNull < 0 || out < 0 || err < 0) {
        closeFiles();
        fail("opening the door's standard files");
    }
    const int in = callerFd >= 0 ? callerFd : devNull;
    // With no caller the door gets /dev/null, door.out and door.log. A socket caller on descriptor
    // 7 gives 7, 7 and door.log, and a terminal caller gives 7 three times, which leaves both
    // files empty.
    setup.standardFds = {in, callerFd >= 0 ? callerFd : out, callerIsTerminal ? in : err};
    setup.terminalIsControlling = callerIsTerminal;
    try {
        process_ = std::make_unique<SpawnedProcess>(setup);
    } catch (...) {
        closeFiles();
        throw;
    }
    // The child has its own copies by now, so the test's are no longer needed.
    closeFiles();
}

// Defined here because the header only declares SpawnedProcess, and unique_ptr needs the complete
// type to delete it.
DoorProcess::~DoorProcess() = default;

pid_t DoorProcess::pid() const { return process_->pid(); }

std::optional<int> DoorProcess::waitForExit(std::chrono::milliseconds patience) {
    return process_->waitForExit(patience);
}

// A signal sent before the handler is in place would meet the default action, which for many
// signals kills the program before the test has begun.
void DoorProcess::signalWhenCaught(int signalNumber) {
    // SigCgt lists the caught signals as a hex mask; bit n-1 is signal n.
    const std::string statusPath = "/proc/" + std::to_string(pid()) + "/status";
    eventually([&] {
        const std::optional<std::string> status = fileBytes(statusPath);
        // The process is gone, so no handler will ever appear and waiting on is pointless.
        if (!status) return true;
        const std::size_t at = status->find("SigCgt:");
        if (at == std::string::npos) return false;
        const unsigned long long mask = std::strtoull(status->c_str() + at + 7, nullptr, 16);
        // For signal 15 the mask 0x4000 is shifted right by 14, which leaves 1: the signal is
        // caught.
        return ((mask >> (signalNumber - 1)) & 1ULL) != 0;
    });
    ::kill(pid(), signalNumber);
}

std::string DoorProcess::output() const { return fileBytes(dir_ / "door.out").value_or(""); }
std::string DoorProcess::errors() const { return fileBytes(dir_ / "door.log").value_or(""); }

// --- Caller line -----------------------------------------------------------

std::unique_ptr<CallerLine> CallerLine::onPty() {
    // O_NOCTTY keeps the pty from becoming the test's own controlling terminal. The slave can be
    // opened only after grantpt and unlockpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("posix_openpt");
    const char* name = ::ptsname(master);
    if (name == nullptr) fail("ptsname");
    // Held open by the test so that the door's output stays readable after
    // the door closed its side, and so the slave's modes can be read then.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("opening the pty slave");
    return std::unique_ptr<CallerLine>(new CallerLine(master, -1, name, slave));
}

std::unique_ptr<CallerLine> CallerLine::onSocket() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair");
    return std::unique_ptr<CallerLine>(new CallerLine(ends[0], ends[1], "", -1));
}

CallerLine::CallerLine(int callerFd, int doorEnd, std::string slavePath, int heldSlaveFd)
    : callerFd_(callerFd),
      doorEnd_(doorEnd),
      slavePath_(std::move(slavePath)),
      heldSlaveFd_(heldSlaveFd),
      collector_(std::make_unique<LineCollector>(callerFd)) {}

CallerLine::~CallerLine() {
    // The reader thread has to stop before its descriptor is closed, since the number could be
    // given to another file while the thread still reads from it.
    collector_->stop();
    for (int fd : {callerFd_, doorEnd_, heldSlaveFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string CallerLine::portTarget() const { return slavePath_.empty() ? "stdio" : slavePath_; }

// While the test keeps its copy open, the caller's end sees no end of file when the door exits.
// Call this only after the door has been started with it. The -1 makes a second call do nothing.
void CallerLine::closeDoorEnd() {
    if (doorEnd_ >= 0) ::close(doorEnd_);
    doorEnd_ = -1;
}

void writeFully(int fd, std::string_view bytes, const std::string& what) {
    // One write may take only part of the bytes, so the loop goes on with the rest. An interrupted
    // write is tried again.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(what);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CallerLine::send(std::string_view bytes) { writeFully(callerFd_, bytes, "sending to the door"); }

std::string CallerLine::received() const { return collector_->received(); }

bool CallerLine::waitFor(std::string_view text, std::chrono::milliseconds patience) const {
    return collector_->waitFor(text, patience);
}

bool CallerLine::waitForBytes(std::size_t count, std::chrono::milliseconds patience) const {
    return collector_->waitForBytes(count, patience);
}

// A socket is shut down first, which ends the connection even where another process holds a copy
// of the descriptor. For a pty, closing the master is what hangs up the slave. The destructor
// stops the collector again, so stop() has to bear a second call.
void CallerLine::hangUp() {
    collector_->stop();
    if (callerFd_ >= 0) {
        if (slavePath_.empty()) ::shutdown(callerFd_, SHUT_RDWR);
        ::close(callerFd_);
    }
    callerFd_ = -1;
}

std::optional<termios> CallerLine::lineModes() const {
    termios modes{};
    if (heldSlaveFd_ < 0 || ::tcgetattr(heldSlaveFd_, &modes) != 0) return std::nullopt;
    return modes;
}

bool CallerLine::setHangUpOnClose() {
    std::optional<termios> modes = lineModes();
    if (!modes) return false;
    modes->c_cflag |= HUPCL;
    if (::tcsetattr(heldSlaveFd_, TCSANOW, &*modes) != 0) return false;
    // tcsetattr reports success when it could make any of the changes asked for, so the flag is
    // read back to be sure.
    const std::optional<termios> applied = lineModes();
    return applied && (applied->c_cflag & HUPCL) != 0;
}

// --- tmux pane -------------------------------------------------------------

TmuxPane::TmuxPane(const fs::path& dir, const std::vector<std::string>& arguments)
    : TmuxPane(dir, arguments, Options{}) {}

TmuxPane::TmuxPane(const fs::path& dir, const std::vector<std::string>& arguments, const Options& options) : dir_(dir) {
    static int panes = 0;
    // The process id and the counter together give each pane a server of its own, also when
    // several test programs run at once.
    socket_ = "vantrell-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++panes);

    std::string door = options.comspec.empty() ? "env -u COMSPEC" : "env COMSPEC=" + shellQuoted(options.comspec);
    door += " SHELL=/bin/sh " + shellQuoted(options.program.empty() ? doorBinary() : options.program);
    for (const std::string& argument : arguments) door += " " + shellQuoted(argument);
    // The status file is written last and by rename, so once it is there the
    // modes after the run are recorded too.
    // The program runs as a sysop's shell runs a command: with job control,
    // in a process group of its own.
    writeFileBytes(dir / "pane.sh",
                   "set -m\n"
                   "stty -g > modes.before\n"
                   "sh -c 'echo $$ > door.pid; exec \"$@\" " +
                       options.redirections + "' door " + door +
                       "\n"
                       "status=$?\n"
                       "stty -g > modes.after\n"
                       "echo $status > exit.status.new && mv exit.status.new exit.status\n"
                       "exec sleep 3600\n");
    writeFileBytes(dir / "tmux.conf",
                   "set -g status off\n"
                   "set -g alternate-screen " +
                       std::string(options.alternateScreen ? "on" : "off") +
                       "\n"
                       "set -g remain-on-exit off\n");
    // The first tmux call starts the server, so it is the one that names the configuration file.
    // The pane starts in dir, which lets pane.sh and the files it writes go by bare names.
    tmux("-f " + shellQuoted((dir / "tmux.conf").string()) + " new-session -d -s door -x " +
         std::to_string(options.columns) + " -y " + std::to_string(options.rows) + " -c " + shellQuoted(dir.string()) +
         " 'sh pane.sh'");
}

TmuxPane::~TmuxPane() { tmux("kill-server"); }

std::string TmuxPane::tmux(const std::string& arguments) const {
    // The -L name keeps all commands, kill-server included, on this pane's own server. Error
    // messages are dropped, so a failed command looks like empty output.
    return commandOutput("TERM=\"${TERM:-xterm-256color}\" tmux -u -L " + socket_ + " " + arguments + " 2>/dev/null");
}

// With -l the text is sent as it stands: "Enter" arrives as five letters here, while press() sends
// the key.
void TmuxPane::type(const std::string& text) { tmux("send-keys -t door -l " + shellQuoted(text)); }
void TmuxPane::press(const std::string& keyName) { tmux("send-keys -t door " + keyName); }

std::string TmuxPane::screen() const { return tmux("capture-pane -p -t door"); }

std::vector<std::string> TmuxPane::rows() const {
    std::vector<std::string> rows = splitRows(screen());
    for (std::string& row : rows) row = trimmedRight(row);
    // Callers index rows directly, such as rows[0], so a failed or short capture is filled up with
    // empty rows.
    rows.resize(std::max<std::size_t>(rows.size(), 25));
    return rows;
}

std::string TmuxPane::colouredRow(int row) const {
    const std::string line = std::to_string(row - 1);
    return tmux("capture-pane -e -p -t door -S " + line + " -E " + line);
}

bool TmuxPane::waitFor(const std::string& text, std::chrono::milliseconds patience) const {
    return eventually([&] { return screen().find(text) != std::string::npos; }, patience);
}

bool TmuxPane::waitForRows(const std::function<bool(const std::vector<std::string>&)>& done,
                           std::chrono::milliseconds patience) const {
    return eventually([&] { return done(rows()); }, patience);
}

std::optional<int> TmuxPane::waitForExit(std::chrono::milliseconds patience) const {
    std::optional<int> status;
    eventually(
        [&] {
            // pane.sh moves this file into place complete, after it has recorded the modes, so a
            // status read here also means modesAfter() has its final text.
            const std::optional<std::string> text = fileBytes(dir_ / "exit.status");
            if (text && !text->empty()) status = std::stoi(*text);
            return status.has_value();
        },
        patience);
    return status;
}

std::optional<pid_t> TmuxPane::doorPid() const {
    std::optional<pid_t> pid;
    eventually([&] {
        const std::optional<std::string> text = fileBytes(dir_ / "door.pid");
        // The shell creates the file before it writes to it. The line feed shows that the number
        // is complete, so neither an empty file nor half a number is parsed.
        if (text && text->find('\n') != std::string::npos) pid = static_cast<pid_t>(std::stol(*text));
        return pid.has_value();
    });
    return pid;
}

std::optional<std::string> TmuxPane::modesBefore() const { return fileBytes(dir_ / "modes.before"); }
std::optional<std::string> TmuxPane::modesAfter() const { return fileBytes(dir_ / "modes.after"); }

}  // namespace vantrell::e2e
