// door_bench: the measurements behind bench/run_benchmarks.sh. Runs the built
// door as a board would, on each kind of caller's line (a pty, stdio pipes, a
// telnet socket, a raw socket), and runs the floor each figure is compared
// with (cat or dd of the same bytes to the same kind of line, an echo relay,
// /bin/true) in the same process, interleaved with the door, so both see the
// same machine at the same moment. Prints one tab-separated row per figure:
//   figure <TAB> door <TAB> limit <TAB> door/limit <TAB> goal <TAB> met <TAB> how
// Built by the script with g++; not part of the CMake build.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 600s;  // no single run may take longer than this
const std::string kPromptEnd = "continue...";
constexpr int kSocketFd = 5;  // where a door finds its inherited socket (DOOR32.SYS line 2)
std::string selfPath;         // this program, run in a tmux pane as the door's reporting parent

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "door_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) die("writing " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string sizeName(long lines) {
    return lines % 1000000 == 0 ? std::to_string(lines / 1000000) + "M lines"
           : lines % 1000 == 0  ? std::to_string(lines / 1000) + "k lines"
                                : std::to_string(lines) + " lines";
}

// sha256sum's answer for a file: the caller's bytes are compared by it.
std::string sha256Of(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char text[128] = {};
    const bool got = std::fgets(text, sizeof text, pipe) != nullptr;
    ::pclose(pipe);
    return got ? std::string(text).substr(0, 64) : "";
}

// --- figures -------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}
double median(const std::vector<double>& values) { return percentile(values, 0.5); }
double lowest(const std::vector<double>& values) { return percentile(values, 0); }
double highest(const std::vector<double>& values) { return percentile(values, 1); }

// "median (min-max)", the spread of the repetitions beside the figure.
std::string spread(const std::vector<double>& values, double scale, int decimals, const std::string& unit) {
    return fixed(median(values) * scale, decimals) + unit + " (" + fixed(lowest(values) * scale, decimals) + "-" +
           fixed(highest(values) * scale, decimals) + ")";
}

// The ratio of each interleaved pair, so a moment when the whole machine was
// slow cancels out of the figure.
std::vector<double> pairRatios(const std::vector<double>& door, const std::vector<double>& limit) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < door.size() && i < limit.size(); ++i) {
        ratios.push_back(limit[i] > 0 ? door[i] / limit[i] : 0);
    }
    return ratios;
}

std::string ratioCell(const std::vector<double>& door, const std::vector<double>& limit) {
    return spread(pairRatios(door, limit), 1, 2, "");
}

struct Row {
    std::string figure, door, limit, ratio, goal, met, how;
};

void print(const Row& row) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.door.c_str(), row.limit.c_str(),
                row.ratio.c_str(), row.goal.c_str(), row.met.c_str(), row.how.c_str());
    std::fflush(stdout);
}

std::string verdict(bool met) { return met ? "yes" : "no"; }

// --- caller's lines ----------------------------------------------------------

enum class Kind { Pty, Stdio, Telnet, Raw };

std::string kindName(Kind kind) {
    switch (kind) {
        case Kind::Pty: return "pty";
        case Kind::Stdio: return "stdio pipe";
        case Kind::Telnet: return "telnet socket";
        case Kind::Raw: return "raw socket";
    }
    return "?";
}

bool parseKind(const std::string& word, Kind& kind) {
    const std::pair<const char*, Kind> names[] = {
        {"pty", Kind::Pty}, {"stdio", Kind::Stdio}, {"telnet", Kind::Telnet}, {"raw", Kind::Raw}};
    for (const auto& [name, value] : names) {
        if (word == name) {
            kind = value;
            return true;
        }
    }
    return false;
}

bool isSocket(Kind kind) { return kind == Kind::Telnet || kind == Kind::Raw; }

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void makeRaw(int fd) {
    termios modes{};
    if (::tcgetattr(fd, &modes) != 0) return;
    ::cfmakeraw(&modes);
    ::tcsetattr(fd, TCSANOW, &modes);
}

// One caller's line, both ends, made before the child starts: the caller's
// end the bench reads and types on, and the board's end the child gets.
// A pty's slave stays open in the bench for the line's whole life, so the
// master never reads EIO or polls POLLHUP between the child's opening and
// closing it: the end of a run is seen on the child's pidfd, the same way
// for every kind of line, for the door and for its floor.
struct Line {
    Kind kind;
    int callerRead = -1, callerWrite = -1;
    int boardIn = -1, boardOut = -1;
    std::string ptyPath;

    explicit Line(Kind k) : kind(k) {
        if (kind == Kind::Pty) {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("posix_openpt");
            ptyPath = ::ptsname(master);
            winsize size{};
            size.ws_row = 25;
            size.ws_col = 80;
            ::ioctl(master, TIOCSWINSZ, &size);
            setNonBlocking(master);
            callerRead = callerWrite = master;
            boardIn = boardOut = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (boardIn < 0) die("opening " + ptyPath);
        } else if (kind == Kind::Stdio) {
            int toBoard[2], fromBoard[2];
            if (::pipe2(toBoard, O_CLOEXEC) != 0 || ::pipe2(fromBoard, O_CLOEXEC) != 0) die("pipe");
            boardIn = toBoard[0];
            callerWrite = toBoard[1];
            callerRead = fromBoard[0];
            boardOut = fromBoard[1];
            setNonBlocking(callerRead);
            setNonBlocking(callerWrite);
        } else {
            // A TCP connection on the loopback, as a board's listener accepts it.
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener, 1) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                die("listening on the loopback");
            }
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                die("connecting on the loopback");
            }
            const int board = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (board < 0) die("accept");
            ::close(listener);
            setNonBlocking(client);
            callerRead = callerWrite = client;
            boardIn = boardOut = board;
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() {
        if (callerWrite == callerRead) callerWrite = -1;
        if (boardOut == boardIn) boardOut = -1;
        closeFd(callerRead);
        closeFd(callerWrite);
        closeFd(boardIn);
        closeFd(boardOut);
    }
    // Once the child has its copies the board's ends are closed, so the
    // caller sees the child's end as the line's; a pty keeps its slave.
    void handedOver() {
        if (kind == Kind::Pty) return;
        if (boardOut == boardIn) boardOut = -1;
        closeFd(boardIn);
        closeFd(boardOut);
    }
    // Raw, as the door leaves its line: no CR added to each LF, no echo.
    void makeRaw() const {
        if (kind == Kind::Pty) ::makeRaw(boardIn);
    }
    // The caller stops sending: the child reads the end of its input.
    void endInput() {
        if (kind == Kind::Pty) {
            // A pty's slave reads EIO once its master is gone.
            callerWrite = -1;
            closeFd(callerRead);
        } else if (kind == Kind::Stdio) {
            closeFd(callerWrite);
        } else {
            ::shutdown(callerWrite, SHUT_WR);
        }
    }
};

// --- children ----------------------------------------------------------------

struct Spawn {
    std::vector<std::string> argv;
    std::string dir = ".";
    std::string terminal;          // a pty slave to be the child's controlling terminal and stdio
    int in = -1, out = -1;         // otherwise its stdin and stdout; /dev/null where -1
    int socket = -1;               // inherited at kSocketFd
    std::vector<std::string> env;  // NAME=VALUE added to the environment
};

struct Child {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the child has ended; -1 where the kernel has none
};

Child spawn(const Spawn& how) {
    // Everything the child needs is made before the fork: it calls only what
    // is safe after a fork in a process with threads.
    std::vector<std::string> words = how.argv;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = how.env;
    const bool ownTerm =
        std::any_of(settings.begin(), settings.end(), [](const std::string& s) { return s.rfind("TERM=", 0) == 0; });
    if (!ownTerm) settings.push_back("TERM=xterm-256color");
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string setting = *entry;
        const std::string name = setting.substr(0, setting.find('=') + 1);
        const bool replaced =
            std::any_of(settings.begin(), settings.end(), [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        if (!replaced) environment.push_back(setting);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (std::string& setting : environment) envp.push_back(setting.data());
    envp.push_back(nullptr);
    const char* terminal = how.terminal.empty() ? nullptr : how.terminal.c_str();
    const char* dir = how.dir.c_str();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Child child;
    child.pid = ::fork();
    if (child.pid < 0) die("fork");
    if (child.pid == 0) {
        ::setsid();
        if (terminal != nullptr) {
            const int tty = ::open(terminal, O_RDWR);  // becomes the controlling terminal
            if (tty < 0) ::_exit(126);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(tty, 2);
        } else {
            ::dup2(how.in >= 0 ? how.in : devNull, 0);
            ::dup2(how.out >= 0 ? how.out : devNull, 1);
            ::dup2(devNull, 2);
        }
        if (how.socket == kSocketFd) {
            ::fcntl(kSocketFd, F_SETFD, 0);
        } else if (how.socket >= 0) {
            ::dup2(how.socket, kSocketFd);
        }
        if (::chdir(dir) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    return child;
}

struct Ended {
    bool done = false;
    int status = 0;
    double maxRssMiB = 0;
    double cpuSeconds = 0;
};

Ended reap(Child& child, bool block) {
    Ended ended;
    int raw = 0;
    rusage usage{};
    const pid_t got = ::wait4(child.pid, &raw, block ? 0 : WNOHANG, &usage);
    if (got == child.pid) {
        ended.done = true;
        ended.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        ended.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        ended.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (child.pidfd >= 0) ::close(child.pidfd);
        child.pidfd = -1;
    }
    return ended;
}

// Ends a child that outlived its run.
Ended killAndReap(Child& child) {
    ::kill(child.pid, SIGKILL);
    Ended ended = reap(child, true);
    ended.status = -1;
    return ended;
}

// Reads what the other side wrote, counting it and watching for a text that
// may straddle two reads.
struct Reader {
    int fd = -1;
    std::size_t bytes = 0;
    std::size_t limit = 0;  // read at most this many in all, when not 0
    std::string tail;
    bool seen = false;
    bool eof = false;
    std::string pattern = kPromptEnd;
    int copyFd = -1;  // gets everything read, when >= 0

    // Takes what is there without waiting; true if anything came.
    bool take(std::size_t most = 1 << 16) {
        thread_local static char buffer[1 << 16];
        bool any = false;
        while (!eof && fd >= 0) {
            std::size_t want = std::min(most, sizeof buffer);
            if (limit > 0) want = std::min(want, limit - bytes);
            if (want == 0) return any;
            const ssize_t n = ::read(fd, buffer, want);
            if (n == 0) eof = true;
            if (n <= 0) return any;  // EAGAIN, or the end of a pipe or socket
            any = true;
            bytes += static_cast<std::size_t>(n);
            if (copyFd >= 0 && ::write(copyFd, buffer, static_cast<std::size_t>(n)) != n) die("copying");
            if (!seen && !pattern.empty()) {
                tail.append(buffer, static_cast<std::size_t>(n));
                if (tail.find(pattern) != std::string::npos) seen = true;
                if (tail.size() > pattern.size()) tail.erase(0, tail.size() - pattern.size());
            }
            if (most < sizeof buffer) return any;
        }
        return any;
    }
    int pollFd() const { return eof ? -1 : fd; }
};

// Waits for any reader's line or the child's end, whichever comes first;
// true if the child has ended.
bool waitEither(const std::vector<Reader*>& readers, const Child& child, int millis) {
    std::vector<pollfd> entries;
    for (const Reader* reader : readers) entries.push_back({reader->pollFd(), POLLIN, 0});
    entries.push_back({child.pidfd, POLLIN, 0});
    // Without a pidfd the end can only be seen by asking: keep that wait short.
    if (child.pidfd < 0) millis = std::min(millis, 1);
    ::poll(entries.data(), entries.size(), millis);
    for (Reader* reader : readers) reader->take();
    return child.pidfd >= 0 ? (entries.back().revents & POLLIN) != 0 : true;
}
bool waitEither(Reader& reader, const Child& child, int millis) { return waitEither({&reader}, child, millis); }

void sendBytes(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EAGAIN && errno != EINTR) {
            die("writing to a caller's line");
        }
    }
}

// Takes what is still in flight on a line after its writer ended; not timed.
void drain(Reader& reader) {
    for (;;) {
        pollfd entry{reader.pollFd(), POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0 || !reader.take()) return;
    }
}

// utime + stime (all threads) from /proc/PID/stat.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::vector<std::string> fields;  // fields[0] is field 3, the state
    std::size_t at = nameEnd + 2;
    while (at < stat.size()) {
        const std::size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Voluntary + involuntary context switches of every thread of a process: each
// is one time the process was put to sleep or taken off the CPU, so a process
// that truly waits adds none.
long wakeUps(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

// Ptys the kernel will still hand out, or -1 when it does not say.
long freePtys() {
    std::ifstream maxFile("/proc/sys/kernel/pty/max"), nrFile("/proc/sys/kernel/pty/nr");
    long most = -1, used = 0;
    if (!(maxFile >> most) || !(nrFile >> used)) return -1;
    return most - used;
}

std::string lineText(long number) {
    char line[128];
    std::snprintf(line, sizeof line, "Line %07ld: the quick brown fox jumps over the lazy sysop's dog.", number);
    return line;
}

// Written a piece at a time: the bench's own memory stays small, because a
// child's maxrss counts what its parent had mapped when it forked.
void writeLines(const std::string& path, long count) {
    std::ofstream out(path, std::ios::binary);
    for (long i = 1; i <= count; ++i) out << lineText(i) << "\r\n";
    if (!out) die("writing " + path);
}

// --- node set-up -----------------------------------------------------------

struct Node {
    std::string dir;

    explicit Node(const std::string& base) {
        std::string pattern = base + "/node-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
        dir = pattern;
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    void announcement(const std::string& bytes) const { writeFile(file("vantrell.txt"), bytes); }
    void announcementOf(long lines) const { writeLines(file("vantrell.txt"), lines); }
    // What a board writes for a caller on `line`, with `ports` added to
    // vantrell.ports; returns the door's argument. A pty or stdio caller comes
    // with a DOOR.SYS naming COM1: and its line in vantrell.ports; a socket
    // with a DOOR32.SYS of comm type 2 naming the inherited descriptor, raw
    // by DOOR32=socket.
    std::string callerSetup(const Line& line, const std::string& ports = "") const {
        std::string dropFile, portLines = ports;
        if (isSocket(line.kind)) {
            dropFile = file("door32.sys");
            writeFile(dropFile, crlf({"2", std::to_string(kSocketFd), "38400", "Bench BBS", "1", "Bench Caller",
                                      "bench", "10", "60", "1", "1"}));
            if (line.kind == Kind::Raw) portLines = "DOOR32=socket\n" + portLines;
        } else {
            std::vector<std::string> door(52, "0");
            door[0] = "COM1:";
            door[1] = "2400";
            door[2] = "8";
            door[9] = "Bench Caller";
            door[18] = "60";
            dropFile = file("DOOR.SYS");
            writeFile(dropFile, crlf(door));
            portLines = "COM1=" + (line.kind == Kind::Pty ? line.ptyPath : std::string("stdio")) + "\n" + portLines;
        }
        writeFile(file("van20.cfg"), crlf({"Bench BBS", "Sam", "Sysop", dropFile, "NO", "3"}));
        if (portLines.empty()) {
            std::filesystem::remove(file("vantrell.ports"));
        } else {
            writeFile(file("vantrell.ports"), portLines);
        }
        return file("van20.cfg");
    }
};

// The door in a caller run on `node`, its caller on `line`.
Spawn callerSpawn(const std::string& binary, const Node& node, const Line& line, const std::string& ports = "") {
    Spawn how;
    how.argv = {binary, node.callerSetup(line, ports)};
    how.dir = node.dir;
    if (line.kind == Kind::Stdio) {
        how.in = line.boardIn;
        how.out = line.boardOut;
    } else if (isSocket(line.kind)) {
        how.socket = line.boardIn;
    }
    return how;
}

// A floor: `argv` writing to the board's end of `line`, as the door would.
Spawn floorSpawn(const Line& line, const std::vector<std::string>& argv) {
    Spawn how;
    how.argv = argv;
    how.out = line.boardOut;
    return how;
}

// --- one run -----------------------------------------------------------------

struct RunResult {
    double seconds = 0;         // start (or the caller's first read) to the end seen on the pidfd
    double promptSeconds = -1;  // start to the prompt's arrival
    double held = 0;            // how long the caller waited before its first read
    std::size_t bytes = 0;
    Ended ended;
};

// Reads `reader` (and `others`, not timed) until the child ends; at the
// prompt sends ENTER on `enterFd` (when >= 0).
RunResult watch(Child& child, Reader& reader, int enterFd, Clock::time_point start,
                const std::vector<Reader*>& others = {}) {
    RunResult result;
    bool entered = false;
    std::vector<Reader*> readers{&reader};
    readers.insert(readers.end(), others.begin(), others.end());
    for (;;) {
        const bool ended = waitEither(readers, child, 1000);
        if (reader.seen && result.promptSeconds < 0) result.promptSeconds = secondsSince(start);
        if (reader.seen && !entered && enterFd >= 0) {
            sendBytes(enterFd, "\r");
            entered = true;
        }
        if (ended) {
            result.ended = reap(child, false);
            if (result.ended.done) break;
        }
        if (Clock::now() - start > kRunLimit) {
            result.ended = killAndReap(child);
            std::fprintf(stderr, "door_bench: a run passed the time limit and was killed\n");
            break;
        }
    }
    result.seconds = secondsSince(start);
    drain(reader);
    result.bytes = reader.bytes;
    return result;
}

RunResult runWatched(const Spawn& how, Line& line, Reader& reader, bool enter) {
    const auto start = Clock::now();
    Child child = spawn(how);
    line.handedOver();
    return watch(child, reader, enter ? line.callerWrite : -1, start);
}

int openCopy(const std::string& copy) {
    return copy.empty() ? -1 : ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// The door in a caller run on a fresh line; the file `copy`, when named,
// gets the bytes the caller read.
RunResult callerRun(const std::string& binary, const Node& node, Kind kind, const std::string& ports = "",
                    const std::string& copy = "") {
    Line line(kind);
    Reader reader;
    reader.fd = line.callerRead;
    reader.copyFd = openCopy(copy);
    const RunResult run = runWatched(callerSpawn(binary, node, line, ports), line, reader, true);
    if (reader.copyFd >= 0) ::close(reader.copyFd);
    return run;
}

// A floor program on a fresh raw line of `kind`, read the same way; with
// `hold`, the caller waits that long before its first read, and the clock
// starts then.
RunResult floorRun(Kind kind, const std::vector<std::string>& argv, double hold = 0) {
    Line line(kind);
    line.makeRaw();
    Reader reader;
    reader.fd = line.callerRead;
    Child child = spawn(floorSpawn(line, argv));
    line.handedOver();
    if (hold > 0) std::this_thread::sleep_for(std::chrono::duration<double>(hold));
    RunResult run = watch(child, reader, -1, Clock::now());
    run.held = hold;
    return run;
}

// The door in a local run, the sysop's terminal a fresh pty; `copy` gets what
// it drew.
RunResult localRun(const std::string& binary, const Node& node, const std::string& copy = "") {
    Line terminal(Kind::Pty);
    Reader reader;
    reader.fd = terminal.callerRead;
    reader.copyFd = openCopy(copy);
    Spawn how;
    how.argv = {binary, "LOCAL"};
    how.dir = node.dir;
    how.terminal = terminal.ptyPath;
    const RunResult run = runWatched(how, terminal, reader, true);
    if (reader.copyFd >= 0) ::close(reader.copyFd);
    return run;
}

// `cat file` with a fresh raw pty as its controlling terminal and stdio.
RunResult catToTerminal(const std::string& file) {
    Line pty(Kind::Pty);
    pty.makeRaw();
    Reader reader;
    reader.fd = pty.callerRead;
    Spawn how;
    how.argv = {"/bin/cat", file};
    how.terminal = pty.ptyPath;
    return runWatched(how, pty, reader, false);
}

// --- a sysop's terminal in tmux, a console attached ----------------------------

// One tmux server of the bench's own, with an 80x25 session whose windows
// are the sysop's terminals.
struct Tmux {
    std::string socket;
    bool ok = false;

    explicit Tmux(const std::string& base) : socket(base + "/tmux.sock") {
        ok = std::system(("tmux -S '" + socket +
                          "' -f /dev/null new-session -d -s bench -x 80 -y 25 'sleep 86400' >/dev/null 2>&1")
                             .c_str()) == 0;
    }
    ~Tmux() {
        if (ok) (void)std::system(("tmux -S '" + socket + "' kill-server >/dev/null 2>&1").c_str());
    }
};

// A listener on the loopback for a caller's connection made from the tmux
// pane: the pane's process is the tmux server's child, not ours, so it cannot
// inherit the board's end and connects instead.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
    LoopbackListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            die("listening on the loopback");
        }
        port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { closeFd(fd); }
    // The connection, or -1 when none came within `limit`.
    int accept(std::chrono::milliseconds limit) const {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return -1;
        const int got = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (got >= 0) setNonBlocking(got);
        return got;
    }
};

// The door started in a new tmux window, which is its controlling terminal,
// the caller on a pty of the bench's or on a loopback connection. This
// program runs in the pane as the door's parent and reports the door's wall
// time and rusage on a FIFO.
RunResult tmuxRun(const Tmux& tmux, Kind kind, const std::string& binary, const Node& node, const std::string& copy) {
    RunResult result;
    result.ended.status = -1;
    Line line(kind);
    std::unique_ptr<LoopbackListener> listener;
    std::string connect;
    if (isSocket(kind)) {
        listener = std::make_unique<LoopbackListener>();
        connect = "--connect " + std::to_string(listener->port) + " ";
    }
    Reader reader;
    reader.fd = line.callerRead;
    reader.copyFd = openCopy(copy);
    const std::string config = node.callerSetup(line);
    const std::string fifo = node.file("report");
    std::filesystem::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) die("mkfifo");
    const int report = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keepOpen = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // never a hang-up on it
    const std::string command = "tmux -S '" + tmux.socket + "' new-window -d -t bench -c '" + node.dir + "' 'exec " +
                                selfPath + " report " + fifo + " " + connect + binary + " " + config + "'";
    std::string text;
    int accepted = -1;
    bool started = std::system(command.c_str()) == 0;
    if (started && listener) {
        accepted = listener->accept(10s);
        reader.fd = accepted;
        line.callerWrite = accepted;
        started = accepted >= 0;
    }
    if (started) {
        bool entered = false;
        for (const auto limit = Clock::now() + kRunLimit; Clock::now() < limit;) {
            pollfd entries[2] = {{reader.fd, POLLIN, 0}, {report, POLLIN, 0}};
            ::poll(entries, 2, 1000);
            reader.take();
            if (reader.seen && !entered) {
                sendBytes(line.callerWrite, "\r");
                entered = true;
            }
            char buffer[256];
            const ssize_t n = ::read(report, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
    }
    double wall = 0, cpu = 0, rss = 0;
    int status = -1;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %d", &wall, &cpu, &rss, &status) == 4) {
        result.seconds = wall;
        result.ended = {true, status, rss, cpu};
    }
    drain(reader);
    result.bytes = reader.bytes;
    ::close(report);
    ::close(keepOpen);
    if (reader.copyFd >= 0) ::close(reader.copyFd);
    if (listener) line.callerWrite = -1;
    closeFd(accepted);
    return result;
}

// In the tmux pane: runs the door as a child and writes "wall cpu maxrss
// status" to the FIFO once it has ended. With "--connect PORT" first, the
// door's caller is a connection to that loopback port, handed to it as a
// board hands an accepted one.
int reportRun(const std::string& fifo, char** argv) {
    if (argv[0] != nullptr && std::string(argv[0]) == "--connect" && argv[1] != nullptr) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
        if (client != kSocketFd && (::dup2(client, kSocketFd) < 0 || ::close(client) != 0)) return 1;
        argv += 2;
    }
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    Child child{pid, -1};
    const Ended ended = reap(child, true);
    const std::string text = fixed(secondsSince(start), 6) + " " + fixed(ended.cpuSeconds, 6) + " " +
                             fixed(ended.maxRssMiB, 3) + " " + std::to_string(ended.status) + "\n";
    const int out = ::open(fifo.c_str(), O_WRONLY);
    if (out < 0 || ::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
    return 0;
}

// Consoles whose door has ended: each shows the last screen for a second
// before it ends, which no run waits for.
struct Lingering {
    std::unique_ptr<Line> pty;
    std::unique_ptr<Reader> reader;
    Child child;
};

struct Consoles {
    std::vector<Lingering> ended;
    int endedWell = 0, count = 0;

    ~Consoles() { finish(); }
    // Waits for every console to end (each shows the last screen for a second).
    void finish() {
        for (Lingering& one : ended) {
            Ended done;
            for (const auto limit = Clock::now() + 10s; !done.done && Clock::now() < limit;) {
                waitEither(*one.reader, one.child, 100);
                done = reap(one.child, false);
            }
            if (!done.done) done = killAndReap(one.child);
            endedWell += done.status == 0 ? 1 : 0;
        }
        ended.clear();
    }
    void reapEnded() {
        for (Lingering& one : ended) {
            if (one.child.pid < 0) continue;
            one.reader->take();
            const Ended done = reap(one.child, false);
            if (done.done) {
                endedWell += done.status == 0 ? 1 : 0;
                one.child.pid = -1;
            }
        }
        std::erase_if(ended, [](const Lingering& one) { return one.child.pid < 0; });
    }
};

// A headless caller run on a pty with `vantrell CONSOLE` attached from a pty
// of its own. The caller holds off reading until the console has drawn (the
// door by then has filled the line and waits on it); the clock starts at the
// caller's first read.
RunResult consoleRun(const std::string& binary, const Node& node, const std::string& copy, Consoles& consoles) {
    Line line(Kind::Pty);
    Reader reader;
    reader.fd = line.callerRead;
    reader.copyFd = openCopy(copy);
    const auto start = Clock::now();
    Child door = spawn(callerSpawn(binary, node, line));
    std::error_code error;
    for (const auto limit = Clock::now() + 10s;
         !std::filesystem::exists(node.file("vantrell.sock"), error) && Clock::now() < limit;) {
        std::this_thread::sleep_for(200us);
    }
    Lingering console{std::make_unique<Line>(Kind::Pty), std::make_unique<Reader>(), {}};
    console.reader->fd = console.pty->callerRead;
    console.reader->pattern.clear();
    Spawn how;
    how.argv = {binary, "CONSOLE", node.dir};
    how.terminal = console.pty->ptyPath;
    console.child = spawn(how);
    for (const auto limit = Clock::now() + 10s; console.reader->bytes == 0 && Clock::now() < limit;) {
        pollfd entry{console.reader->fd, POLLIN, 0};
        ::poll(&entry, 1, 100);
        console.reader->take();
    }
    const double held = secondsSince(start);
    RunResult run = watch(door, reader, line.callerWrite, Clock::now(), {console.reader.get()});
    run.held = held;
    ++consoles.count;
    consoles.ended.push_back(std::move(console));
    consoles.reapEnded();
    if (reader.copyFd >= 0) ::close(reader.copyFd);
    return run;
}

// --- caller runs -------------------------------------------------------------

struct Series {
    std::vector<double> seconds, cpu, memory;
    std::size_t bytes = 0;
    bool sameBytes = true;   // a caller gets the same bytes every time; a screen need not
    bool consistent = true;  // every run ended with 0 (and gave the same bytes)

    void add(const RunResult& run) {
        if (run.ended.status != 0 || (sameBytes && bytes != 0 && run.bytes != bytes)) consistent = false;
        bytes = run.bytes;
        seconds.push_back(run.seconds);
        cpu.push_back(run.ended.cpuSeconds);
        memory.push_back(run.ended.maxRssMiB);
    }
};

// How the door runs beside its caller's line.
enum class With { Nothing, Utf8, Tmux, Console };

struct CallerCase {
    Kind kind;
    With with;
    std::string label, how;
};

CallerCase callerCase(Kind kind, With with) {
    switch (with) {
        case With::Utf8:
            return {kind, with, kindName(kind) + ", CHARSET=UTF-8",
                    callerCase(kind, With::Nothing).how + ", CHARSET=UTF-8 in vantrell.ports"};
        case With::Tmux:
            return {kind, with, kindName(kind) + ", sysop's tmux pane",
                    "started in a new 80x25 tmux window (its controlling terminal, drawn on by the door), the caller " +
                        std::string(kind == Kind::Pty ? "on a separate pty (COM1=/dev/pts/N)"
                                                      : "on a loopback TCP connection the pane's process made and "
                                                        "handed over as DOOR32.SYS names it") +
                        (kind == Kind::Raw ? ", DOOR32=socket" : "") +
                        "; wall and rusage taken in the pane by the door's parent"};
        case With::Console:
            return {kind, with, kindName(kind) + ", vantrell CONSOLE attached",
                    "headless, COM1=/dev/pts/N, `vantrell CONSOLE` on a pty of its own attached to vantrell.sock "
                    "before the caller's first read; the clock starts at that read, for cat after the same wait"};
        case With::Nothing: break;
    }
    switch (kind) {
        case Kind::Pty: return {kind, with, "pty", "headless, COM1=/dev/pts/N in vantrell.ports, DOOR.SYS COM1:"};
        case Kind::Stdio:
            return {kind, with, "stdio pipe", "stdin and stdout pipes, COM1=stdio in vantrell.ports, DOOR.SYS COM1:"};
        case Kind::Telnet:
            return {kind, with, "telnet socket",
                    "DOOR32.SYS comm type 2, an inherited TCP socket on 127.0.0.1, the caller on the other end"};
        case Kind::Raw:
            return {kind, with, "raw socket",
                    "DOOR32.SYS comm type 2 and DOOR32=socket in vantrell.ports, an inherited TCP socket on "
                    "127.0.0.1"};
    }
    return {};
}

void callerRows(const std::string& binary, const std::string& reference, const std::string& base,
                const CallerCase& which, long lines, int repetitions, bool memoryRow) {
    Node node(base);
    node.announcementOf(lines);
    std::unique_ptr<Tmux> tmux;
    if (which.with == With::Tmux) {
        tmux = std::make_unique<Tmux>(base);
        if (!tmux->ok) {
            print({which.label + ", " + sizeName(lines) + ": wall (s)", "FAILED", "", "", "", "",
                   "tmux would not start a session"});
            return;
        }
    }
    Consoles consoles;
    const std::string ports = which.with == With::Utf8 ? "CHARSET=UTF-8\n" : "";
    auto doorRun = [&](const std::string& door, const std::string& copy) {
        switch (which.with) {
            case With::Tmux: return tmuxRun(*tmux, which.kind, door, node, copy);
            case With::Console: return consoleRun(door, node, copy, consoles);
            default: return callerRun(door, node, which.kind, ports, copy);
        }
    };
    // A first run, not counted, gives the bytes the caller gets (the floors
    // send the same ones) and warms the page cache for all.
    const std::string bytesFile = node.file("caller-bytes");
    const RunResult first = doorRun(binary, bytesFile);
    const std::string hash = sha256Of(bytesFile);
    std::string referenceHash;
    if (!reference.empty()) {
        const std::string referenceFile = node.file("reference-bytes");
        doorRun(reference, referenceFile);
        referenceHash = sha256Of(referenceFile);
        std::filesystem::remove(referenceFile);
    }
    const std::vector<std::string> cat = {"/bin/cat", bytesFile};
    const std::vector<std::string> dd = {"/bin/dd", "if=" + bytesFile, "bs=4096", "status=none"};
    const bool withDd = which.kind == Kind::Stdio;
    floorRun(which.kind, cat);
    double held = first.held;
    Series door, catRuns, ddRuns;
    for (int i = 0; i < repetitions; ++i) {
        // Alternate which goes first, so neither always gets the warmer machine.
        const bool doorFirst = i % 2 == 0;
        if (!doorFirst) catRuns.add(floorRun(which.kind, cat, held));
        const RunResult run = doorRun(binary, "");
        held = run.held;
        door.add(run);
        if (doorFirst) catRuns.add(floorRun(which.kind, cat, held));
        if (withDd) ddRuns.add(floorRun(which.kind, dd));
    }
    const std::string what = which.label + ", " + sizeName(lines);
    const std::string reps = std::to_string(repetitions) + " interleaved runs";
    std::string check = door.consistent && door.bytes == first.bytes
                            ? ""
                            : "; NOT every door run ended with 0 and gave the caller the same bytes";
    std::string note;
    if (which.with == With::Console) {
        consoles.finish();
        note = "; " + std::to_string(consoles.count) + " consoles attached, one to each door run, " +
               std::to_string(consoles.endedWell) + " ended with 0 after their door";
    }
    const std::string floorName = which.kind == Kind::Pty ? "a raw pty" : "the same kind of line";
    // A pty and a socket (with or without a sysop's screen) must keep up with
    // cat; a pipe, where cat is a bare kernel copy, comes within a margin.
    const double lineGoal = which.kind == Kind::Stdio ? 1.2 : 1.0;
    // A UTF-8 caller's encoding is held to one margin on every kind of line.
    const double goal = which.with == With::Utf8 ? 1.2 : lineGoal;
    print({what + ": wall (s)", spread(door.seconds, 1, 3, ""), "cat " + spread(catRuns.seconds, 1, 3, ""),
           ratioCell(door.seconds, catRuns.seconds), "<= " + fixed(goal, 1),
           verdict(median(pairRatios(door.seconds, catRuns.seconds)) <= goal && check.empty()),
           "`vantrell van20.cfg`, " + which.how + "; " + std::to_string(first.bytes) +
               " bytes read by the caller, ENTER at the prompt; `cat` of those bytes to " + floorName +
               ", read the same way; start to end seen on a pidfd; " + reps + note + check});
    if (withDd) {
        print({what + ": wall against dd bs=4096 (s)", spread(door.seconds, 1, 3, ""),
               "dd " + spread(ddRuns.seconds, 1, 3, ""), ratioCell(door.seconds, ddRuns.seconds), "", "",
               "the same door runs against `dd bs=4096` of the caller's bytes into the same pipe: a sender that "
               "writes in 4 KiB pieces"});
    }
    print({what + ": CPU (s)", spread(door.cpu, 1, 3, ""), "cat " + spread(catRuns.cpu, 1, 3, ""),
           ratioCell(door.cpu, catRuns.cpu), "", "", "user+system from wait4(), same runs"});
    if (memoryRow) {
        const double peak = highest(door.memory);
        print({what + ": peak memory (MiB)", spread(door.memory, 1, 1, ""), "cat " + spread(catRuns.memory, 1, 1, ""),
               ratioCell(door.memory, catRuns.memory), "<= 2.0 MiB", verdict(peak <= 2.0),
               "maxrss from wait4(), same runs (the largest announcement)"});
    }
    const bool agree = !reference.empty() && hash == referenceHash && !hash.empty();
    print({what + ": sha256 of the caller's bytes", hash.empty() ? "FAILED" : hash,
           reference.empty() ? "" : "reference " + referenceHash, "", reference.empty() ? "" : "same as reference",
           reference.empty() ? "" : verdict(agree),
           std::to_string(first.bytes) + " bytes the caller read in the first, uncounted run" +
               (reference.empty() ? "; set VANTRELL_REFERENCE to compare with another build"
                                  : "; the same run made with " + reference)});
}

void localRows(const std::string& binary, const std::string& base, long lines, int repetitions) {
    Node node(base);
    node.announcementOf(lines);
    // What a local run really does is draw: a first run, not counted, keeps
    // the bytes it drew, and the floor is cat of those to the same terminal.
    const std::string drawn = node.file("drawn-bytes");
    const RunResult first = localRun(binary, node, drawn);
    catToTerminal(drawn);
    Series door, cat;
    door.sameBytes = false;
    for (int i = 0; i < repetitions; ++i) {
        const bool doorFirst = i % 2 == 0;
        if (!doorFirst) cat.add(catToTerminal(drawn));
        door.add(localRun(binary, node));
        if (doorFirst) cat.add(catToTerminal(drawn));
    }
    const std::string what = "local, " + sizeName(lines);
    const auto fileBytes = std::filesystem::file_size(node.file("vantrell.txt"));
    print({what + ": wall (s)", spread(door.seconds, 1, 3, ""), "cat " + spread(cat.seconds, 1, 3, ""),
           ratioCell(door.seconds, cat.seconds), "", "",
           "`vantrell LOCAL` on an 80x25 pty as the sysop's terminal, ENTER at the prompt, against `cat` of the "
           "bytes the door drew in a first run (" +
               std::to_string(first.bytes) + " bytes for a " + std::to_string(fileBytes) +
               "-byte announcement) to the same kind of terminal: the door's cost over the drawing it does; " +
               std::to_string(repetitions) + " interleaved runs" +
               (door.consistent ? "" : "; NOT every door run ended with 0")});
    print({what + ": CPU (s)", spread(door.cpu, 1, 3, ""), "cat " + spread(cat.cpu, 1, 3, ""),
           ratioCell(door.cpu, cat.cpu), "", "", "user+system from wait4(), same runs"});
}

// --- instructions per line ---------------------------------------------------

// User-space instructions of one caller run, counted by `counter` (perf or
// valgrind, its full path); -1 when it gave no count.
double instructionsOfRun(const std::string& counter, const std::string& binary, const std::string& base, Kind kind,
                         long lines) {
    Node node(base);
    node.announcementOf(lines);
    Line line(kind);
    Reader reader;
    reader.fd = line.callerRead;
    Spawn how = callerSpawn(binary, node, line);
    const std::string out = node.file("count.out");
    const bool perf = std::filesystem::path(counter).filename() == "perf";
    std::vector<std::string> prefix =
        perf ? std::vector<std::string>{counter, "stat", "-x,", "-e", "instructions:u", "-o", out, "--"}
             : std::vector<std::string>{counter, "--tool=callgrind", "--callgrind-out-file=" + out};
    how.argv.insert(how.argv.begin(), prefix.begin(), prefix.end());
    const RunResult run = runWatched(how, line, reader, true);
    if (run.ended.status != 0) return -1;
    std::ifstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        if (perf && text.find("instructions:u") != std::string::npos) {
            return text[0] >= '0' && text[0] <= '9' ? std::stod(text) : -1;
        }
        if (!perf && text.rfind("summary:", 0) == 0) return std::stod(text.substr(8));
    }
    return -1;
}

void instructionsPerLine(const std::string& binary, const std::string& base, Kind kind, const std::string& counter,
                         long small, long big) {
    const double few = instructionsOfRun(counter, binary, base, kind, small);
    const double many = instructionsOfRun(counter, binary, base, kind, big);
    const std::string figure = kindName(kind) + ": user instructions per announcement line";
    const std::string tool = std::filesystem::path(counter).filename() == "perf" ? "perf stat -e instructions:u"
                                                                                 : "valgrind --tool=callgrind (Ir)";
    if (few < 0 || many < 0) {
        print({figure, "FAILED", "", "", "<= 300", "", tool + " gave no count"});
        return;
    }
    const double perLine = (many - few) / static_cast<double>(big - small);
    print({figure, fixed(perLine, 0), "", "", "<= 300", verdict(perLine <= 300),
           tool + ": (instructions of a " + sizeName(big) + " caller run - those of a " + sizeName(small) + " run) / " +
               std::to_string(big - small) + ", the door's process only (" + fixed(many, 0) + " and " + fixed(few, 0) +
               ")"});
}

// --- paste, sparse announcement ------------------------------------------------

// Sends `bytes` on `line` while taking what comes back; gives up after `limit`.
bool sendReading(Line& line, Reader& reader, const std::string& bytes, std::chrono::seconds limit) {
    std::size_t sent = 0;
    for (const auto end = Clock::now() + limit; sent < bytes.size() && Clock::now() < end;) {
        pollfd entries[2] = {{reader.pollFd(), POLLIN, 0}, {line.callerWrite, POLLOUT, 0}};
        ::poll(entries, 2, 1000);
        reader.take();
        if (entries[1].revents & POLLOUT) {
            const ssize_t n =
                ::write(line.callerWrite, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1 << 16));
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }
    return sent == bytes.size();
}

void pasteRows(const std::string& binary, const std::string& base, Kind kind, long bytes, int repetitions) {
    Node node(base);
    node.announcement(crlf({"Paste here."}));
    const std::string paste(static_cast<std::size_t>(bytes), 'x');
    std::vector<double> door, cat;
    bool allWell = true;
    for (int i = 0; i < repetitions; ++i) {
        {
            Line line(kind);
            Reader reader;
            reader.fd = line.callerRead;
            Child child = spawn(callerSpawn(binary, node, line));
            line.handedOver();
            for (const auto limit = Clock::now() + 30s; !reader.seen && Clock::now() < limit;) {
                waitEither(reader, child, 100);
            }
            allWell &= reader.seen && sendReading(line, reader, paste + "\r", 60s);
            Ended ended;
            for (const auto limit = Clock::now() + 60s; !ended.done && Clock::now() < limit;) {
                if (waitEither(reader, child, 100)) ended = reap(child, false);
            }
            if (!ended.done) ended = killAndReap(child);
            allWell &= ended.status == 0;
            door.push_back(ended.cpuSeconds);
        }
        {
            // The floor: cat taking the same paste from the same kind of line.
            Line line(kind);
            line.makeRaw();
            Spawn how;
            how.argv = {"/bin/cat"};
            how.in = line.boardIn;
            Reader none;
            Child child = spawn(how);
            line.handedOver();
            sendReading(line, none, paste, 60s);
            line.endInput();
            Ended ended;
            for (const auto limit = Clock::now() + 60s; !ended.done && Clock::now() < limit;) {
                if (waitEither(none, child, 100)) ended = reap(child, false);
            }
            if (!ended.done) ended = killAndReap(child);
            cat.push_back(ended.cpuSeconds);
        }
    }
    const double mib = static_cast<double>(bytes) / (1 << 20);
    print({kindName(kind) + ": CPU for a " + fixed(mib, mib < 1 ? 2 : 0) + " MiB paste at the prompt (s)",
           spread(door, 1, 3, ""), "cat " + spread(cat, 1, 3, ""), ratioCell(door, cat), "<= 0.1 s",
           verdict(median(door) <= 0.1 && allWell),
           "door user+system from wait4(): caller run at the ENTER prompt, the paste then ENTER sent as fast as the "
           "door takes them; `cat >/dev/null` taking the same bytes from the same kind of line; " +
               std::to_string(repetitions) + " runs" +
               (allWell ? "" : "; NOT every door run took it and ended with 0")});
}

void sparseRows(const std::string& binary, const std::string& base, Kind kind, long megabytes, int repetitions) {
    Node node(base);
    const std::string file = node.file("vantrell.txt");
    writeFile(file, "");
    if (::truncate(file.c_str(), static_cast<off_t>(megabytes) << 20) != 0) die("truncate");
    std::vector<double> door, cat;
    std::size_t bytes = 0;
    bool allWell = true;
    // Reading a sparse file the first time maps its pages; neither side
    // should pay for that alone.
    (void)std::system(("cat '" + file + "' >/dev/null").c_str());
    for (int i = 0; i < repetitions; ++i) {
        const RunResult run = callerRun(binary, node, kind);
        allWell &= run.ended.status == 0 && run.promptSeconds >= 0;
        door.push_back(run.promptSeconds);
        bytes = run.bytes;
        Spawn how;
        how.argv = {"/bin/cat", file};
        Reader none;
        const auto start = Clock::now();
        Child child = spawn(how);
        while (!waitEither(none, child, 1000)) {}
        reap(child, true);
        cat.push_back(secondsSince(start));
    }
    print({kindName(kind) + ": " + std::to_string(megabytes) + " MiB sparse (NUL) announcement, start to prompt (s)",
           spread(door, 1, 3, ""), "cat " + spread(cat, 1, 3, ""), ratioCell(door, cat), "<= 0.5 s",
           verdict(median(door) <= 0.5 && allWell),
           "vantrell.txt made by truncate, a caller run: fork+exec to the prompt's arrival (" + std::to_string(bytes) +
               " bytes reached the caller); `cat` of the file to /dev/null, start to end; " +
               std::to_string(repetitions) + " runs" +
               (allWell ? "" : "; NOT every door run showed the prompt and ended with 0")});
}

// --- echo ----------------------------------------------------------------------

// A relay that echoes every byte of its end of a line: the floor for a round trip.
Child startRelay(Line& line) {
    line.makeRaw();
    Child child;
    child.pid = ::fork();
    if (child.pid < 0) die("fork");
    if (child.pid == 0) {
        char byte;
        while (::read(line.boardIn, &byte, 1) == 1) {
            if (::write(line.boardOut, &byte, 1) != 1) break;
        }
        ::_exit(0);
    }
    line.handedOver();
    return child;
}

// Sends one byte and waits for it to come back; the round trip in
// microseconds, or -1 when it did not come back within 5 s.
double echoSample(const Line& line) {
    char buffer[4096];
    const auto start = Clock::now();
    sendBytes(line.callerWrite, "a");
    for (bool back = false; !back;) {
        pollfd entry{line.callerRead, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) return -1;
        const ssize_t n = ::read(line.callerRead, buffer, sizeof buffer);
        for (ssize_t k = 0; k < n; ++k) back |= buffer[k] == 'a';
        if (n == 0) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool echoSamples(const Line& line, int samples, std::vector<double>& micros) {
    for (int i = 0; i < samples; ++i) {
        const double sample = echoSample(line);
        if (sample < 0) return false;
        micros.push_back(sample);
    }
    return true;
}

// A door at its prompt on a line of `kind`, for echo samples.
struct DoorAtPrompt {
    Node node;
    Line line;
    Reader reader;
    Child child;
    bool ready = false;

    DoorAtPrompt(const std::string& binary, const std::string& base, Kind kind) : node(base), line(kind) {
        node.announcement(crlf({"Echo benchmark."}));
        reader.fd = line.callerRead;
        child = spawn(callerSpawn(binary, node, line));
        line.handedOver();
        for (auto limit = Clock::now() + 30s; !reader.seen && Clock::now() < limit;) waitEither(reader, child, 100);
        drain(reader);
        ready = reader.seen;
    }
    // ENTER, and its end; true when it ended with 0.
    bool end() {
        sendBytes(line.callerWrite, "\r");
        Ended ended;
        for (auto limit = Clock::now() + 10s; !ended.done && Clock::now() < limit;) {
            if (waitEither(reader, child, 100)) ended = reap(child, false);
        }
        if (!ended.done) ended = killAndReap(child);
        return ended.status == 0;
    }
};

void echoRows(const std::string& binary, const std::string& base, Kind kind, int rounds, int perRound) {
    DoorAtPrompt door(binary, base, kind);
    Line relayLine(kind);
    Child relay = startRelay(relayLine);
    std::vector<double> doorMicros, relayMicros, doorMedians, relayMedians;
    bool allBack = door.ready;
    for (int round = 0; round < rounds && allBack; ++round) {
        std::vector<double> doorRound, relayRound;
        if (round % 2 == 0) allBack &= echoSamples(door.line, perRound, doorRound);
        allBack &= echoSamples(relayLine, perRound, relayRound);
        if (round % 2 != 0) allBack &= echoSamples(door.line, perRound, doorRound);
        doorMedians.push_back(median(doorRound));
        relayMedians.push_back(median(relayRound));
        doorMicros.insert(doorMicros.end(), doorRound.begin(), doorRound.end());
        relayMicros.insert(relayMicros.end(), relayRound.begin(), relayRound.end());
    }
    allBack &= door.end();
    ::kill(relay.pid, SIGTERM);
    reap(relay, true);
    const std::string how = std::to_string(rounds) + " rounds of " + std::to_string(perRound) +
                            " bytes sent one at a time by the caller at the door's prompt, interleaved with the same "
                            "loop against an echo relay process on the same kind of line; in brackets the spread of "
                            "the rounds' medians" +
                            (allBack ? "" : "; NOT every byte came back / the door did not end with 0");
    const double p50 = percentile(doorMicros, 0.5), relay50 = percentile(relayMicros, 0.5);
    print({kindName(kind) + ": echo p50 (us)",
           fixed(p50, 1) + " (" + fixed(lowest(doorMedians), 1) + "-" + fixed(highest(doorMedians), 1) + ")",
           "relay " + fixed(relay50, 1) + " (" + fixed(lowest(relayMedians), 1) + "-" +
               fixed(highest(relayMedians), 1) + ")",
           fixed(p50 / relay50, 2), "<= 1.2", verdict(p50 / relay50 <= 1.2 && allBack), how});
    const double p99 = percentile(doorMicros, 0.99), relay99 = percentile(relayMicros, 0.99);
    print({kindName(kind) + ": echo p99 (us)", fixed(p99, 1), "relay " + fixed(relay99, 1), fixed(p99 / relay99, 2), "",
           "", "same samples"});
}

// --- a slow reader ----------------------------------------------------------

struct SlowRun {
    double gap = -1;  // last announcement byte read to the prompt's arrival
    Ended ended;
};

// A caller who reads 512 bytes every 2 ms, so the writer keeps finding the
// line full. Measured: from reading the last byte of the announcement to the
// arrival of the prompt's last byte, and what the writer spent meanwhile.
SlowRun slowReaderRun(const Spawn& how, int master, std::size_t mark, bool enter) {
    Reader reader;
    reader.fd = master;
    reader.pattern = kPromptEnd;
    Child child = spawn(how);
    auto next = Clock::now();
    Clock::time_point lastAnnouncementByte{};
    bool pastMark = false;
    SlowRun run;
    auto ended = [&] {
        if (!run.ended.done) run.ended = reap(child, false);
        return run.ended.done;
    };
    // The child may end before everything is read (cat does): reading goes on.
    for (const auto limit = Clock::now() + kRunLimit; Clock::now() < limit && !reader.seen;) {
        if (!pastMark) {
            std::this_thread::sleep_until(next);
            next += 2ms;
            reader.limit = mark;
            reader.take(512);
            if (reader.bytes >= mark) {
                lastAnnouncementByte = Clock::now();
                pastMark = true;
                reader.limit = 0;
            }
        } else {
            pollfd entry{master, POLLIN, 0};
            ::poll(&entry, 1, 1000);
            reader.take();
            if (reader.seen) run.gap = std::chrono::duration<double>(Clock::now() - lastAnnouncementByte).count();
        }
        ended();
    }
    if (enter && reader.seen) sendBytes(master, "\r");
    for (const auto limit = Clock::now() + 10s; !run.ended.done && Clock::now() < limit;) {
        if (waitEither(reader, child, 100)) ended();
    }
    if (!run.ended.done) {
        run.ended = killAndReap(child);
    }
    return run;
}

void slowReader(const std::string& binary, const std::string& base, int lines, int repetitions) {
    Node node(base);
    node.announcementOf(lines);
    const std::string limitFile = node.dir + "/caller-bytes";
    callerRun(binary, node, Kind::Pty, "", limitFile);
    const std::string received = readFile(limitFile);
    const std::string last = lineText(lines);
    const std::size_t at = received.rfind(last);
    if (at == std::string::npos) {
        print({"slow reader: prompt after the last line (ms)", "FAILED", "", "", "", "", "last line not received"});
        return;
    }
    const std::size_t mark = at + last.size();
    std::vector<double> door, cat, doorCpu, catCpu;
    bool allEnded = true;
    for (int i = 0; i < repetitions; ++i) {
        {
            Line caller(Kind::Pty);
            const Spawn how = callerSpawn(binary, node, caller);
            const SlowRun run = slowReaderRun(how, caller.callerRead, mark, true);
            allEnded &= run.ended.status == 0 && run.gap >= 0;
            door.push_back(run.gap);
            doorCpu.push_back(run.ended.cpuSeconds);
        }
        {
            Line pty(Kind::Pty);
            pty.makeRaw();
            const SlowRun run = slowReaderRun(floorSpawn(pty, {"/bin/cat", limitFile}), pty.callerRead, mark, false);
            cat.push_back(run.gap);
            catCpu.push_back(run.ended.cpuSeconds);
        }
    }
    // The floor here is near zero, so a ratio says little: the goal is a gap
    // well under one read interval.
    const double gapMs = median(door) * 1000;
    const std::string reps = std::to_string(repetitions) + " interleaved runs" +
                             (allEnded ? "" : "; NOT every door run showed the prompt and ended with 0");
    print({"slow reader: last line to prompt (ms)", spread(door, 1000, 3, ""), "cat " + spread(cat, 1000, 3, ""), "",
           "< 2 ms", verdict(allEnded && gapMs < 2),
           "caller reads 512 bytes every 2 ms, " + std::to_string(lines) + "-line announcement (" +
               std::to_string(received.size()) +
               " bytes); time from the last announcement byte read to the "
               "prompt's arrival; `cat` of the same bytes read the same way; " +
               reps});
    print({"slow reader: CPU (s)", spread(doorCpu, 1, 3, ""), "cat " + spread(catCpu, 1, 3, ""),
           ratioCell(doorCpu, catCpu), "", "",
           "user+system from wait4() of the same runs: what waiting on a full line costs"});
}

// --- a key or a signal during long output -------------------------------------

// How soon F10 or SIGTERM ends a caller run whose line never makes the door
// wait: its end seen on the pidfd after the key or the signal, and the bytes
// the caller got after it (less what was already on its way).
struct Interrupted {
    double seconds = -1;
    double kilobytes = -1;
};

Interrupted interruptedRun(const std::string& binary, const Node& node, Kind kind, bool f10, std::size_t before) {
    Line line(kind);
    int master = -1;
    std::string terminal;
    if (f10) {
        // The sysop's terminal: the door's controlling terminal, said to be
        // the sysop's own, as a board started as its session's leader says.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("posix_openpt");
        terminal = ::ptsname(master);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ::ioctl(master, TIOCSWINSZ, &size);
        setNonBlocking(master);
    }
    Spawn how = callerSpawn(binary, node, line, f10 ? "LOCALSCREEN=ON\n" : "");
    how.terminal = terminal;
    Reader reader;
    reader.fd = line.callerRead;
    reader.pattern = "";
    Reader screen;
    screen.fd = master;
    screen.pattern = "";
    std::vector<Reader*> readers{&reader};
    if (f10) readers.push_back(&screen);
    Child child = spawn(how);
    line.handedOver();
    Interrupted result;
    std::size_t sentBefore = 0;
    Clock::time_point at{};
    bool interrupted = false;
    const auto start = Clock::now();
    for (;;) {
        const bool ended = waitEither(readers, child, 1000);
        if (!interrupted && reader.bytes >= before) {
            int queued = 0;
            ::ioctl(reader.fd, FIONREAD, &queued);
            sentBefore = reader.bytes + static_cast<std::size_t>(std::max(queued, 0));
            at = Clock::now();
            if (f10) {
                sendBytes(master, "\x1b[21~");
            } else {
                ::kill(child.pid, SIGTERM);
            }
            interrupted = true;
        }
        if (ended && reap(child, false).done) {
            if (interrupted) result.seconds = secondsSince(at);
            break;
        }
        if (Clock::now() - start > kRunLimit) {
            killAndReap(child);
            std::fprintf(stderr, "door_bench: a run passed the time limit and was killed\n");
            break;
        }
    }
    drain(reader);
    if (interrupted && result.seconds >= 0) {
        result.kilobytes = static_cast<double>(reader.bytes > sentBefore ? reader.bytes - sentBefore : 0) / 1024.0;
    }
    if (master >= 0) ::close(master);
    return result;
}

void interruptRows(const std::string& binary, const std::string& base, long lines, int repetitions) {
    Node node(base);
    node.announcementOf(lines);
    constexpr std::size_t kBefore = 1 << 20;
    struct Case {
        Kind kind;
        bool f10;
        const char* name;
    };
    const Case cases[] = {{Kind::Stdio, false, "stdio pipe, SIGTERM"},
                          {Kind::Raw, false, "raw socket, SIGTERM"},
                          {Kind::Raw, true, "raw socket with a sysop's terminal, F10"}};
    for (const Case& c : cases) {
        std::vector<double> millis, kilobytes;
        for (int i = 0; i < repetitions; ++i) {
            const Interrupted run = interruptedRun(binary, node, c.kind, c.f10, kBefore);
            if (run.seconds < 0) continue;
            millis.push_back(run.seconds);
            kilobytes.push_back(run.kilobytes);
        }
        const std::string during = std::string(c.name) + " during a " + sizeName(lines) + " announcement";
        if (millis.empty()) {
            print({during + ": to the door's end (ms)", "FAILED", "", "", "", "", "no run ended after it"});
            continue;
        }
        const std::string runs = std::to_string(millis.size()) + " of " + std::to_string(repetitions) + " runs";
        print({during + ": to the door's end (ms)", spread(millis, 1000, 3, ""), "", "", "", "",
               std::string(c.f10 ? "F10 typed on the sysop's terminal" : "SIGTERM sent") + " once the caller read " +
                   std::to_string(kBefore) + " bytes, the caller reading as fast as the line gives; " +
                   "to the door's end seen on its pidfd; " + runs});
        print({during + ": bytes sent after it (KiB)", spread(kilobytes, 1, 1, ""), "", "", "<= 256 KiB",
               verdict(highest(kilobytes) <= 256),
               "what the caller read after that moment, less what was already "
               "on its way (FIONREAD), same runs"});
    }
}

// --- start-up, idle nodes, many callers ----------------------------------------

void startUp(const std::string& binary, const std::string& base, int samples) {
    Node node(base);
    node.announcement(crlf({"Start-up benchmark."}));
    std::vector<double> firstByte, trueRuns, memory;
    for (int i = 0; i < samples; ++i) {
        {
            Line caller(Kind::Pty);
            const Spawn how = callerSpawn(binary, node, caller);
            Reader reader;
            reader.fd = caller.callerRead;
            const auto start = Clock::now();
            Child door = spawn(how);
            double first = -1;
            bool entered = false;
            for (auto limit = Clock::now() + 30s; Clock::now() < limit;) {
                const bool ended = waitEither(reader, door, 1000);
                if (first < 0 && reader.bytes > 0) first = secondsSince(start);
                if (reader.seen && !entered) {
                    sendBytes(caller.callerWrite, "\r");
                    entered = true;
                }
                if (ended) {
                    const Ended end = reap(door, false);
                    if (end.done) {
                        memory.push_back(end.maxRssMiB);
                        break;
                    }
                }
            }
            firstByte.push_back(first);
        }
        Spawn nothing;
        nothing.argv = {"/bin/true"};
        Reader none;
        const auto start = Clock::now();
        Child child = spawn(nothing);
        while (!waitEither(none, child, 1000)) {}
        reap(child, true);
        trueRuns.push_back(secondsSince(start));
    }
    const double ratio = median(pairRatios(firstByte, trueRuns));
    print({"start-up to first caller byte (ms)", spread(firstByte, 1000, 3, ""),
           "true " + spread(trueRuns, 1000, 3, ""), ratioCell(firstByte, trueRuns), "<= 1.2", verdict(ratio <= 1.2),
           "fork+exec of `vantrell van20.cfg` (pty caller) to the first byte on the caller's pty, against fork+exec "
           "of /bin/true to its end on a pidfd; " +
               std::to_string(samples) + " interleaved runs"});
    print({"start-up: peak memory (MiB)", spread(memory, 1, 1, ""), "", "", "<= 2.0 MiB",
           verdict(highest(memory) <= 2.0), "maxrss from wait4() of those door runs (a one-line announcement)"});
}

void idleNodes(const std::string& binary, const std::string& base, int count, int seconds) {
    const std::string figure = std::to_string(count) + " idle nodes: ";
    const long free = freePtys();
    if (free >= 0 && free < 2L * count + 16) {
        print({figure + "CPU (s)", "not run", "", "", "0", "",
               "needs " + std::to_string(2 * count) + " ptys; the kernel has " + std::to_string(free) +
                   " left (/proc/sys/kernel/pty/max)"});
        return;
    }
    // Each node is a full one: the sysop's terminal on one pty, the caller on
    // another, each read by the bench so neither ever fills.
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Line>> callers, terminals;
    std::vector<Reader> readers;
    std::vector<Child> children;
    const auto nodeCount = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < nodeCount; ++i) {
        nodes.push_back(std::make_unique<Node>(base));
        nodes.back()->announcement(crlf({"Idle benchmark."}));
        callers.push_back(std::make_unique<Line>(Kind::Pty));
        terminals.push_back(std::make_unique<Line>(Kind::Pty));
    }
    for (std::size_t i = 0; i < nodeCount; ++i) {
        Reader caller;
        caller.fd = callers[i]->callerRead;
        Reader terminal;
        terminal.fd = terminals[i]->callerRead;
        terminal.pattern.clear();
        readers.push_back(caller);
        readers.push_back(terminal);
        Spawn how = callerSpawn(binary, *nodes[i], *callers[i]);
        how.terminal = terminals[i]->ptyPath;
        children.push_back(spawn(how));
    }
    auto pumpAll = [&](int millis) {
        std::vector<pollfd> entries;
        for (const Reader& reader : readers) entries.push_back({reader.fd, POLLIN, 0});
        ::poll(entries.data(), entries.size(), millis);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].revents & POLLIN) readers[i].take();
        }
    };
    int atPrompt = 0;
    for (const auto limit = Clock::now() + 120s; atPrompt < count && Clock::now() < limit;) {
        pumpAll(100);
        atPrompt = 0;
        for (std::size_t i = 0; i < readers.size(); i += 2) atPrompt += readers[i].seen ? 1 : 0;
    }
    // Let the last screens settle before the window opens.
    for (const auto settle = Clock::now() + 1s; Clock::now() < settle;) pumpAll(100);
    double cpuBefore = 0;
    long wakeBefore = 0;
    for (const Child& child : children) {
        cpuBefore += cpuSeconds(child.pid);
        wakeBefore += wakeUps(child.pid);
    }
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) pumpAll(200);
    const double wall = secondsSince(start);
    double cpuAfter = 0;
    long wakeAfter = 0;
    for (const Child& child : children) {
        cpuAfter += cpuSeconds(child.pid);
        wakeAfter += wakeUps(child.pid);
    }
    int endedWell = 0;
    for (std::size_t i = 0; i < children.size(); ++i) sendBytes(callers[i]->callerWrite, "\r");
    for (const auto limit = Clock::now() + 60s; Clock::now() < limit;) {
        pumpAll(20);
        bool all = true;
        for (Child& child : children) {
            if (child.pid < 0) continue;
            const Ended ended = reap(child, false);
            if (ended.done) {
                endedWell += ended.status == 0 ? 1 : 0;
                child.pid = -1;
            } else {
                all = false;
            }
        }
        if (all) break;
    }
    for (Child& child : children) {
        if (child.pid >= 0) killAndReap(child);
    }
    const std::string how = std::to_string(count) + " caller runs at the ENTER prompt (" + std::to_string(atPrompt) +
                            " reached it, " + std::to_string(endedWell) +
                            " ended with 0 after ENTER), each with a sysop's terminal and a caller pty, over " +
                            fixed(wall, 1) + " s";
    const double cpu = cpuAfter - cpuBefore;
    const long wakes = wakeAfter - wakeBefore;
    print({figure + "CPU (s)", fixed(cpu, 3), "0", "", "0", verdict(cpu == 0),
           how + "; utime+stime from /proc/PID/stat, all nodes together"});
    print({figure + "wake-ups", std::to_string(wakes), "0", "", "0", verdict(wakes == 0),
           "voluntary+involuntary context switches of every thread, /proc/PID/task/*/status, all nodes together"});
}

// One run of many callers at once, each on a pty of its own: `launches[i]`
// writes to `lines[i]`. Reader threads each take a share of the lines, start
// their children and read them; ENTER goes out at each prompt. Returns the
// time from the start to the last child's end.
struct CrowdResult {
    double seconds = 0;
    int endedWell = 0;           // ended with 0 and gave the caller `bytes`
    double cpuSeconds = 0;       // user+system of every child, from wait4()
    double peakRssMiB = 0;       // the largest child's high-water resident set
    double peakPssMiB = 0;       // the most the living children's PSS added up to at one look
    double peakTotalRssMiB = 0;  // and their resident sets
};

// One "NAME: N kB" figure of /proc/PID/FILE in MiB, 0 once the process has gone.
double procMiB(pid_t pid, const char* file, const char* format) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
    FILE* in = std::fopen(path, "re");
    if (in == nullptr) return 0;
    char text[256];
    double kib = 0;
    while (std::fgets(text, sizeof text, in) != nullptr) {
        if (std::sscanf(text, format, &kib) == 1) break;
    }
    std::fclose(in);
    return kib / 1024.0;
}
// Its proportional set size: its share of the pages it shares with others.
double pssMiB(pid_t pid) { return procMiB(pid, "smaps_rollup", "Pss: %lf kB"); }

// What /proc/PID/status says of a child's memory once it has exec'd: its
// resident set and its high-water mark since the exec. wait4()'s maxrss is
// no use here, nor a look before the exec: both see the forked copy of this
// process's own pages, which a bench holding a thousand lines makes larger
// than the door.
struct Resident {
    bool execd = false;
    double rssMiB = 0, peakMiB = 0;
};
Resident residentOf(pid_t pid, const std::string& ownName) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* in = std::fopen(path, "re");
    Resident resident;
    if (in == nullptr) return resident;
    char text[256], name[64] = "";
    double kib = 0;
    while (std::fgets(text, sizeof text, in) != nullptr) {
        if (std::sscanf(text, "Name: %63s", name) == 1) {
            resident.execd = ownName != name;
        } else if (std::sscanf(text, "VmHWM: %lf kB", &kib) == 1) {
            resident.peakMiB = kib / 1024.0;
        } else if (std::sscanf(text, "VmRSS: %lf kB", &kib) == 1) {
            resident.rssMiB = kib / 1024.0;
        }
    }
    std::fclose(in);
    return resident;
}

// This process's name as /proc/PID/status gives it (at most 15 bytes).
std::string residentName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

CrowdResult crowdRun(std::vector<std::unique_ptr<Line>>& lines, const std::vector<Spawn>& launches, bool enter,
                     std::size_t bytes) {
    const std::size_t total = lines.size();
    const std::size_t threads = std::min<std::size_t>(total, 8);
    std::atomic<int> endedWell{0};
    std::mutex lastMutex;
    Clock::time_point last{};
    double cpu = 0;
    // The living children, for the PSS sampler: 0 before the start and once reaped.
    std::vector<std::atomic<pid_t>> living(total);
    for (auto& pid : living) pid = 0;
    std::atomic<bool> allEnded{false};
    double peakPss = 0, peakRss = 0, peakTotalRss = 0;
    const std::string ownName = residentName();
    // A high-water mark only rises: the last look before a child ends is
    // (nearly) its peak.
    std::thread sampler([&] {
        while (!allEnded.load()) {
            double sum = 0, rss = 0;
            for (const auto& pid : living) {
                const pid_t one = pid.load();
                if (one <= 0) continue;
                const Resident resident = residentOf(one, ownName);
                if (!resident.execd) continue;
                sum += pssMiB(one);
                rss += resident.rssMiB;
                peakRss = std::max(peakRss, resident.peakMiB);
            }
            peakPss = std::max(peakPss, sum);
            peakTotalRss = std::max(peakTotalRss, rss);
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto start = Clock::now();
    auto work = [&](std::size_t from, std::size_t to) {
        const std::size_t count = to - from;
        std::vector<Reader> readers(count);
        std::vector<Child> children(count);
        std::vector<bool> entered(count, false), ended(count, false), drained(count, false);
        std::vector<Clock::time_point> lastData(count);
        std::vector<int> status(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
            readers[i].fd = lines[from + i]->callerRead;
            children[i] = spawn(launches[from + i]);
            living[from + i] = children[i].pid;
        }
        double myCpu = 0;
        Clock::time_point myLast{};
        std::size_t left = count;
        for (const auto limit = Clock::now() + kRunLimit; left > 0 && Clock::now() < limit;) {
            std::vector<pollfd> entries;
            for (std::size_t i = 0; i < count; ++i) {
                entries.push_back({drained[i] ? -1 : readers[i].fd, POLLIN, 0});
                entries.push_back({ended[i] ? -1 : children[i].pidfd, POLLIN, 0});
            }
            ::poll(entries.data(), entries.size(), 20);
            const auto now = Clock::now();
            for (std::size_t i = 0; i < count; ++i) {
                if (drained[i]) continue;
                if (entries[2 * i].revents & POLLIN) {
                    if (readers[i].take()) lastData[i] = now;
                }
                if (enter && readers[i].seen && !entered[i]) {
                    sendBytes(lines[from + i]->callerWrite, "\r");
                    entered[i] = true;
                }
                if (!ended[i] && (entries[2 * i + 1].revents & POLLIN)) {
                    const Ended done = reap(children[i], false);
                    if (done.done) {
                        living[from + i] = 0;
                        myCpu += done.cpuSeconds;
                        ended[i] = true;
                        status[i] = done.status;
                        myLast = std::max(myLast, now);
                        lastData[i] = now;
                    }
                }
                // What is still in flight after the end is taken, untimed.
                if (ended[i] && now - lastData[i] > 20ms) {
                    drained[i] = true;
                    --left;
                    if (status[i] == 0 && readers[i].bytes == bytes) ++endedWell;
                }
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!ended[i]) {
                living[from + i] = 0;
                const Ended done = killAndReap(children[i]);
                myCpu += done.cpuSeconds;
                myLast = Clock::now();
            }
        }
        std::lock_guard<std::mutex> lock(lastMutex);
        last = std::max(last, myLast);
        cpu += myCpu;
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back(work, total * t / threads, total * (t + 1) / threads);
    }
    for (std::thread& worker : workers) worker.join();
    allEnded = true;
    sampler.join();
    return {std::chrono::duration<double>(last - start).count(), endedWell.load(), cpu, peakRss, peakPss, peakTotalRss};
}

void crowdRows(const std::string& binary, const std::string& base, int callers, long lines, int repetitions,
               int idleSamples) {
    const std::string figure = std::to_string(callers) + " callers at once, " + sizeName(lines) + " each";
    const long free = freePtys();
    if (free >= 0 && free < callers + 16) {
        print({figure + ": wall (s)", "not run", "", "", "<= 1.0", "",
               "needs " + std::to_string(callers + 1) + " ptys; the kernel has " + std::to_string(free) +
                   " left (/proc/sys/kernel/pty/max)"});
        return;
    }
    Node first(base);
    first.announcementOf(lines);
    const std::string bytesFile = first.file("caller-bytes");
    const std::size_t bytes = callerRun(binary, first, Kind::Pty, "", bytesFile).bytes;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < callers; ++i) {
        nodes.push_back(std::make_unique<Node>(base));
        std::filesystem::create_hard_link(first.file("vantrell.txt"), nodes.back()->file("vantrell.txt"));
    }
    // One more caller at the prompt, whose echo is timed idle and under the load.
    DoorAtPrompt echoDoor(binary, base, Kind::Pty);
    std::vector<double> idle, underDoors, underCats;
    bool echoed = echoDoor.ready && echoSamples(echoDoor.line, idleSamples, idle);
    std::vector<double> doorSeconds, catSeconds, doorCpu, catCpu, doorRss, catRss, doorPss, catPss, doorTotal, catTotal;
    int doorWell = 0, catWell = 0;
    for (int rep = 0; rep < repetitions && echoed; ++rep) {
        for (const bool door : rep % 2 == 0 ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
            std::vector<std::unique_ptr<Line>> crowd;
            std::vector<Spawn> launches;
            for (int i = 0; i < callers; ++i) {
                crowd.push_back(std::make_unique<Line>(Kind::Pty));
                if (door) {
                    launches.push_back(callerSpawn(binary, *nodes[static_cast<std::size_t>(i)], *crowd.back()));
                } else {
                    crowd.back()->makeRaw();
                    launches.push_back(floorSpawn(*crowd.back(), {"/bin/cat", bytesFile}));
                }
            }
            std::atomic<bool> stop{false};
            std::vector<double>& samples = door ? underDoors : underCats;
            std::thread echoer([&] {
                while (!stop.load()) {
                    const double sample = echoSample(echoDoor.line);
                    if (sample < 0) {
                        echoed = false;
                        return;
                    }
                    samples.push_back(sample);
                }
            });
            const CrowdResult result = crowdRun(crowd, launches, door, bytes);
            stop = true;
            echoer.join();
            (door ? doorSeconds : catSeconds).push_back(result.seconds);
            (door ? doorCpu : catCpu).push_back(result.cpuSeconds);
            (door ? doorRss : catRss).push_back(result.peakRssMiB);
            (door ? doorPss : catPss).push_back(result.peakPssMiB);
            (door ? doorTotal : catTotal).push_back(result.peakTotalRssMiB);
            (door ? doorWell : catWell) += result.endedWell;
        }
    }
    echoed &= echoDoor.end();
    const int runs = callers * repetitions;
    const double ratio = median(pairRatios(doorSeconds, catSeconds));
    print({figure + ": wall (s)", spread(doorSeconds, 1, 3, ""), "cat " + spread(catSeconds, 1, 3, ""),
           ratioCell(doorSeconds, catSeconds), "<= 1.0", verdict(ratio <= 1.0 && doorWell == runs),
           std::to_string(callers) + " headless pty caller runs started at once (" + std::to_string(bytes) +
               " bytes each, ENTER at each prompt), 8 reader threads, start to the last end; against as many `cat`s "
               "of the same bytes to raw ptys; " +
               std::to_string(repetitions) + " interleaved rounds; " + std::to_string(doorWell) + " of " +
               std::to_string(runs) + " door runs ended with 0 and all their bytes (cat: " + std::to_string(catWell) +
               ")"});
    const double cpuRatio = median(pairRatios(doorCpu, catCpu));
    print({figure + ": total CPU (s)", spread(doorCpu, 1, 2, ""), "cat " + spread(catCpu, 1, 2, ""),
           ratioCell(doorCpu, catCpu), "<= 1.2", verdict(cpuRatio <= 1.2),
           "user+system of every child from wait4(), added up over a round; same rounds"});
    print({figure + ": peak RSS of one door (MiB)", spread(doorRss, 1, 2, ""), "cat " + spread(catRss, 1, 2, ""),
           ratioCell(doorRss, catRss), "<= 2.0 MiB", verdict(highest(doorRss) <= 2.0),
           "the largest VmHWM (/proc/PID/status) among a round's children at the sampler's last look; same rounds"});
    const double pssRatio = median(pairRatios(doorPss, catPss));
    print({figure + ": peak total PSS (MiB)", spread(doorPss, 1, 1, ""), "cat " + spread(catPss, 1, 1, ""),
           ratioCell(doorPss, catPss), "<= 1.1", verdict(pssRatio <= 1.1),
           "the most the living children's Pss (/proc/PID/smaps_rollup) added up to, looked at every 10 ms while "
           "a round ran; same rounds"});
    print({figure + ": peak total RSS (MiB)", spread(doorTotal, 1, 1, ""), "cat " + spread(catTotal, 1, 1, ""),
           ratioCell(doorTotal, catTotal), "", "",
           "the most the living children's VmRSS added up to at one look, the pages they share counted in each; "
           "same looks"});
    // The floor of an echo under load is the same caller's echo while as many
    // cats load the machine: idle, the echo has the machine to itself.
    const double idle99 = percentile(idle, 0.99), busy99 = percentile(underDoors, 0.99),
                 cats99 = percentile(underCats, 0.99);
    print({figure + ": echo p99 on one more caller (us)", fixed(busy99, 1), "under cats " + fixed(cats99, 1),
           cats99 > 0 ? fixed(busy99 / cats99, 2) : "", "<= 2.0", verdict(echoed && cats99 > 0 && busy99 <= 2 * cats99),
           "one more door at its prompt on a pty, a byte at a time: " + std::to_string(underDoors.size()) +
               " samples while the doors ran, against " + std::to_string(underCats.size()) +
               " while the cats ran; idle, with nothing else running: p99 " + fixed(idle99, 1) + " us (" +
               std::to_string(idle.size()) + " samples)" + (echoed ? "" : "; NOT every byte came back")});
}

long longArgument(char** argv, int argc, int index, long fallback) {
    return index < argc ? std::atol(argv[index]) : fallback;
}
int intArgument(char** argv, int argc, int index, int fallback) {
    return std::max(1, static_cast<int>(longArgument(argv, argc, index, fallback)));
}

void raiseFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "report") return reportRun(argv[2], argv + 3);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: door_bench BINARY WORKDIR BENCHMARK ARGS...\n"
                     "  caller KIND[+utf8|+tmux|+console] LINES REPS [memory]   (KIND: pty stdio telnet raw)\n"
                     "  local LINES REPS | instructions KIND COUNTER SMALL BIG | paste KIND BYTES REPS\n"
                     "  sparse KIND MEGABYTES REPS | echo KIND ROUNDS PER_ROUND | slow LINES REPS | startup SAMPLES\n"
                     "  interrupt LINES REPS\n"
                     "  idle NODES SECONDS | crowd CALLERS LINES REPS IDLE_ECHO_SAMPLES\n"
                     "Set VANTRELL_REFERENCE to another build to compare the caller's bytes.\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
    selfPath = std::filesystem::canonical("/proc/self/exe");
    const std::string binary = argv[1];
    const std::string base = argv[2];
    const std::string what = argv[3];
    Kind kind = Kind::Pty;
    std::string kindWord = argc > 4 ? argv[4] : "pty";
    With with = With::Nothing;
    const std::pair<const char*, With> extras[] = {
        {"+utf8", With::Utf8}, {"+tmux", With::Tmux}, {"+console", With::Console}};
    for (const auto& [suffix, value] : extras) {
        const std::size_t at = kindWord.find(suffix);
        if (at != std::string::npos) {
            with = value;
            kindWord.erase(at);
        }
    }
    const bool kindFirst =
        what == "caller" || what == "instructions" || what == "paste" || what == "sparse" || what == "echo";
    if (kindFirst && !parseKind(kindWord, kind)) {
        std::fprintf(stderr, "door_bench: unknown line %s\n", kindWord.c_str());
        return 2;
    }
    const char* referenceSetting = std::getenv("VANTRELL_REFERENCE");
    const std::string reference = referenceSetting != nullptr ? referenceSetting : "";
    if (what == "caller") {
        callerRows(binary, reference, base, callerCase(kind, with), longArgument(argv, argc, 5, 100000),
                   intArgument(argv, argc, 6, 9), argc > 7 && std::string(argv[7]) == "memory");
    } else if (what == "local") {
        localRows(binary, base, longArgument(argv, argc, 4, 100000), intArgument(argv, argc, 5, 9));
    } else if (what == "instructions" && argc > 5) {
        instructionsPerLine(binary, base, kind, argv[5], longArgument(argv, argc, 6, 10),
                            longArgument(argv, argc, 7, 100000));
    } else if (what == "paste") {
        pasteRows(binary, base, kind, longArgument(argv, argc, 5, 1 << 20), intArgument(argv, argc, 6, 3));
    } else if (what == "sparse") {
        sparseRows(binary, base, kind, longArgument(argv, argc, 5, 1024), intArgument(argv, argc, 6, 3));
    } else if (what == "echo") {
        echoRows(binary, base, kind, intArgument(argv, argc, 5, 9), intArgument(argv, argc, 6, 100));
    } else if (what == "slow") {
        slowReader(binary, base, static_cast<int>(longArgument(argv, argc, 4, 2000)), intArgument(argv, argc, 5, 9));
    } else if (what == "interrupt") {
        interruptRows(binary, base, longArgument(argv, argc, 4, 1000000), intArgument(argv, argc, 5, 9));
    } else if (what == "startup") {
        startUp(binary, base, intArgument(argv, argc, 4, 20));
    } else if (what == "idle") {
        idleNodes(binary, base, intArgument(argv, argc, 4, 250), intArgument(argv, argc, 5, 10));
    } else if (what == "crowd") {
        crowdRows(binary, base, intArgument(argv, argc, 4, 1000), longArgument(argv, argc, 5, 100000),
                  intArgument(argv, argc, 6, 3), intArgument(argv, argc, 7, 2000));
    } else {
        std::fprintf(stderr, "door_bench: unknown benchmark %s\n", what.c_str());
        return 2;
    }
    return 0;
}
