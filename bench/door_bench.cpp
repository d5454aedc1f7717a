// door_bench: the measurements behind bench/run_benchmarks.sh. Runs the built
// door on ptys it holds the master side of, as a sysop's terminal or as a
// caller, and runs the floor each figure is compared with (cat, a raw pty
// relay, /bin/true) in the same process, interleaved with the door, so both
// see the same machine at the same moment. Prints one tab-separated row per
// figure:
//   figure <TAB> door <TAB> limit <TAB> door/limit <TAB> goal <TAB> met <TAB> how
// Built by the script with g++; not part of the CMake build.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 600s;  // no single run may take longer than this
const std::string kPromptEnd = "continue...";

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

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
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

struct Row {
    std::string figure, door, limit, ratio, goal, met, how;
};

void print(const Row& row) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.door.c_str(), row.limit.c_str(),
                row.ratio.c_str(), row.goal.c_str(), row.met.c_str(), row.how.c_str());
    std::fflush(stdout);
}

std::string verdict(bool met) { return met ? "yes" : "no"; }

// --- ptys and children -------------------------------------------------------

// A pty whose slave the bench holds open too, so the master never reads EIO
// or polls POLLHUP between the child's opening and closing it: the end of a
// run is seen on the child's pidfd, the same way for the door and its floor.
struct Pty {
    int master = -1;
    int heldSlave = -1;
    std::string slavePath;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("posix_openpt");
        slavePath = ::ptsname(master);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ::ioctl(master, TIOCSWINSZ, &size);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        heldSlave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (heldSlave < 0) die("opening " + slavePath);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    Pty(Pty&& other) noexcept : master(other.master), heldSlave(other.heldSlave), slavePath(other.slavePath) {
        other.master = other.heldSlave = -1;
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (heldSlave >= 0) ::close(heldSlave);
    }
    // Raw, as the door leaves its line: no CR added to each LF, no echo.
    void makeRaw() const {
        termios modes{};
        ::tcgetattr(master, &modes);
        ::cfmakeraw(&modes);
        ::tcsetattr(master, TCSANOW, &modes);
    }
};

struct Spawn {
    std::vector<std::string> argv;
    std::string dir = ".";
    std::string terminal;    // a pty slave to be the child's controlling terminal and stdio
    std::string stdoutPath;  // otherwise stdout opened from this path; stdio is /dev/null
};

struct Child {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the child has ended; -1 where the kernel has none
};

Child spawn(const Spawn& how) {
    std::vector<char*> argv;
    std::vector<std::string> words = how.argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Child child;
    child.pid = ::fork();
    if (child.pid < 0) die("fork");
    if (child.pid == 0) {
        ::setsid();
        if (!how.terminal.empty()) {
            const int tty = ::open(how.terminal.c_str(), O_RDWR);  // becomes the controlling terminal
            if (tty < 0) ::_exit(126);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(tty, 2);
        } else {
            ::dup2(devNull, 0);
            if (!how.stdoutPath.empty()) {
                const int out = ::open(how.stdoutPath.c_str(), O_WRONLY | O_NOCTTY);
                if (out < 0) ::_exit(126);
                ::dup2(out, 1);
            } else {
                ::dup2(devNull, 1);
            }
            ::dup2(devNull, 2);
        }
        if (::chdir(how.dir.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::execv(argv[0], argv.data());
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

// Reads what the other side wrote, counting it and watching for a text that
// may straddle two reads.
struct Reader {
    int fd = -1;
    std::size_t bytes = 0;
    std::size_t limit = 0;  // read at most this many in all, when not 0
    std::string tail;
    bool seen = false;
    std::string pattern;
    int copyFd = -1;  // gets everything read, when >= 0

    // Takes what is there without waiting; true if anything came.
    bool take(std::size_t most = 1 << 16) {
        static char buffer[1 << 16];
        bool any = false;
        for (;;) {
            std::size_t want = std::min(most, sizeof buffer);
            if (limit > 0) want = std::min(want, limit - bytes);
            if (want == 0) return any;
            const ssize_t n = ::read(fd, buffer, want);
            if (n <= 0) return any;  // EAGAIN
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
    }
};

// Waits for the reader's pty or the child's end, whichever comes first; true
// if the child has ended.
bool waitEither(Reader& reader, const Child& child, int millis) {
    pollfd entries[2] = {{reader.fd, POLLIN, 0}, {child.pidfd, POLLIN, 0}};
    const int count = child.pidfd >= 0 ? 2 : 1;
    // Without a pidfd the end can only be seen by asking: keep that wait short.
    if (child.pidfd < 0) millis = std::min(millis, 1);
    ::poll(entries, static_cast<nfds_t>(count), millis);
    reader.take();
    return count == 2 ? (entries[1].revents & POLLIN) != 0 : true;
}

void sendBytes(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EAGAIN && errno != EINTR) {
            die("writing to a pty");
        }
    }
}

// Takes what is still in flight on a pty after its writer ended; not timed.
void drain(Reader& reader) {
    for (;;) {
        pollfd entry{reader.fd, POLLIN, 0};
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

std::string lineText(int number) {
    char line[128];
    std::snprintf(line, sizeof line, "Line %07d: the quick brown fox jumps over the lazy sysop's dog.", number);
    return line;
}

// Written a piece at a time: the bench's own memory stays small, because a
// child's maxrss counts what its parent had mapped when it forked.
void writeLines(const std::string& path, int count) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 1; i <= count; ++i) out << lineText(i) << "\r\n";
    if (!out) die("writing " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// --- node set-up -----------------------------------------------------------

struct Node {
    std::string dir;

    explicit Node(const std::string& base) {
        std::string pattern = base + "/node-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
        dir = pattern;
    }
    void announcement(const std::string& bytes) const { writeFile(dir + "/vantrell.txt", bytes); }
    void announcementOf(int lines) const { writeLines(dir + "/vantrell.txt", lines); }
    // A caller on COM1 mapped to `device`; returns the door's argument.
    std::string callerSetup(const std::string& device) const {
        std::vector<std::string> door(52, "0");
        door[0] = "COM1:";
        door[1] = "2400";
        door[2] = "8";
        door[9] = "Bench Caller";
        door[18] = "60";
        writeFile(dir + "/DOOR.SYS", crlf(door));
        writeFile(dir + "/van20.cfg", crlf({"Bench BBS", "Sam", "Sysop", dir + "/DOOR.SYS", "NO", "3"}));
        writeFile(dir + "/vantrell.ports", "COM1=" + device + "\n");
        return dir + "/van20.cfg";
    }
};

// The door in a caller run on `node`, its caller on `device`.
Spawn callerSpawn(const std::string& binary, const Node& node, const std::string& device) {
    Spawn how;
    how.argv = {binary, node.callerSetup(device)};
    how.dir = node.dir;
    return how;
}

// --- one run -----------------------------------------------------------------

struct RunResult {
    double seconds = 0;  // start to the end seen on the pidfd
    std::size_t bytes = 0;
    Ended ended;
};

// Runs a child, reading `reader` until it ends; at the prompt sends ENTER on
// `enterFd` (when >= 0).
RunResult runWatched(const Spawn& how, Reader& reader, int enterFd) {
    RunResult result;
    bool entered = false;
    const auto start = Clock::now();
    Child child = spawn(how);
    for (;;) {
        const bool ended = waitEither(reader, child, 1000);
        if (reader.seen && !entered && enterFd >= 0) {
            sendBytes(enterFd, "\r");
            entered = true;
        }
        if (ended) {
            result.ended = reap(child, false);
            if (result.ended.done) break;
        }
        if (Clock::now() - start > kRunLimit) {
            ::kill(child.pid, SIGKILL);
            result.ended = reap(child, true);
            std::fprintf(stderr, "door_bench: a run passed the time limit and was killed\n");
            break;
        }
    }
    result.seconds = secondsSince(start);
    drain(reader);
    result.bytes = reader.bytes;
    return result;
}

// The door in a caller run, the caller on a fresh pty; the file `copy`, when
// named, gets the bytes the caller read.
RunResult callerRun(const std::string& binary, const Node& node, const std::string& copy = "") {
    Pty caller;
    Reader reader;
    reader.fd = caller.master;
    reader.pattern = kPromptEnd;
    if (!copy.empty()) reader.copyFd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const Spawn how = callerSpawn(binary, node, caller.slavePath);
    const RunResult run = runWatched(how, reader, caller.master);
    if (reader.copyFd >= 0) ::close(reader.copyFd);
    return run;
}

// The door in a local run, the sysop's terminal a fresh pty.
RunResult localRun(const std::string& binary, const Node& node) {
    Pty terminal;
    Reader reader;
    reader.fd = terminal.master;
    reader.pattern = kPromptEnd;
    Spawn how;
    how.argv = {binary, "LOCAL"};
    how.dir = node.dir;
    how.terminal = terminal.slavePath;
    return runWatched(how, reader, terminal.master);
}

// `cat file` to a fresh raw pty drained the same way.
RunResult catRun(const std::string& file, bool asTerminal) {
    Pty pty;
    pty.makeRaw();
    Reader reader;
    reader.fd = pty.master;
    Spawn how;
    how.argv = {"/bin/cat", file};
    if (asTerminal) {
        how.terminal = pty.slavePath;
    } else {
        how.stdoutPath = pty.slavePath;
    }
    return runWatched(how, reader, -1);
}

// --- the benchmarks ----------------------------------------------------------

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

std::string ratioCell(const std::vector<double>& door, const std::vector<double>& limit) {
    return spread(pairRatios(door, limit), 1, 2, "");
}

void longRun(const std::string& binary, const std::string& base, bool caller, int lines, int repetitions,
             double wallGoal, double memoryGoalMiB) {
    Node node(base);
    node.announcementOf(lines);
    // A first run, not counted, gives the bytes the caller gets (cat sends the
    // same ones) and warms the page cache for both.
    std::string limitFile = node.dir + "/vantrell.txt";
    if (caller) {
        limitFile = node.dir + "/caller-bytes";
        callerRun(binary, node, limitFile);
    } else {
        localRun(binary, node);
    }
    catRun(limitFile, !caller);
    Series door, cat;
    door.sameBytes = caller;
    for (int i = 0; i < repetitions; ++i) {
        // Alternate which goes first, so neither always gets the warmer machine.
        const bool doorFirst = i % 2 == 0;
        if (!doorFirst) cat.add(catRun(limitFile, !caller));
        door.add(caller ? callerRun(binary, node) : localRun(binary, node));
        if (doorFirst) cat.add(catRun(limitFile, !caller));
    }
    const std::string what = lines % 1000000 == 0 ? std::to_string(lines / 1000000) + "M lines"
                             : lines % 1000 == 0  ? std::to_string(lines / 1000) + "k lines"
                                                  : std::to_string(lines) + " lines";
    const std::string mode = caller ? "caller" : "local";
    const std::string reps = std::to_string(repetitions) + " interleaved runs, median (min-max)";
    const std::string check = door.consistent ? ""
                              : caller        ? "; NOT every door run ended with 0 and sent the same bytes"
                                              : "; NOT every door run ended with 0";
    const std::string doorHow =
        caller ? "`vantrell van20.cfg`, caller on a pty (vantrell.ports), headless, " + std::to_string(door.bytes) +
                     " bytes read by the caller, ENTER at the prompt; `cat` of those bytes to a raw pty"
               : "`vantrell LOCAL`, the renderer on a pty as the sysop's terminal, ENTER at the prompt; `cat "
                 "vantrell.txt` to a raw pty";
    const double wallRatio = median(pairRatios(door.seconds, cat.seconds));
    print({mode + ", " + what + ": wall (s)", spread(door.seconds, 1, 3, ""), "cat " + spread(cat.seconds, 1, 3, ""),
           ratioCell(door.seconds, cat.seconds), "<= " + fixed(wallGoal, 1), verdict(wallRatio <= wallGoal),
           doorHow + "; start to end seen on a pidfd; " + reps + check});
    print({mode + ", " + what + ": CPU (s)", spread(door.cpu, 1, 3, ""), "cat " + spread(cat.cpu, 1, 3, ""),
           ratioCell(door.cpu, cat.cpu), "", "", "user+system from wait4(), same runs"});
    const double peak = highest(door.memory);
    print({mode + ", " + what + ": peak memory (MiB)", spread(door.memory, 1, 1, ""),
           "cat " + spread(cat.memory, 1, 1, ""), ratioCell(door.memory, cat.memory),
           memoryGoalMiB > 0 ? "<= " + fixed(memoryGoalMiB, 0) + " MiB" : "",
           memoryGoalMiB > 0 ? verdict(peak <= memoryGoalMiB) : "", "maxrss from wait4(), same runs"});
}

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
        ::kill(child.pid, SIGKILL);
        run.ended = reap(child, true);
        run.ended.status = -1;
    }
    return run;
}

void slowReader(const std::string& binary, const std::string& base, int lines, int repetitions) {
    Node node(base);
    node.announcementOf(lines);
    const std::string limitFile = node.dir + "/caller-bytes";
    callerRun(binary, node, limitFile);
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
            Pty caller;
            const Spawn how = callerSpawn(binary, node, caller.slavePath);
            const SlowRun run = slowReaderRun(how, caller.master, mark, true);
            allEnded &= run.ended.status == 0 && run.gap >= 0;
            door.push_back(run.gap);
            doorCpu.push_back(run.ended.cpuSeconds);
        }
        {
            Pty pty;
            pty.makeRaw();
            Spawn how;
            how.argv = {"/bin/cat", limitFile};
            how.stdoutPath = pty.slavePath;
            const SlowRun run = slowReaderRun(how, pty.master, mark, false);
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

void idleNodes(const std::string& binary, const std::string& base, int count, int seconds) {
    // Each node is a full one: the sysop's terminal on one pty, the caller on
    // another, each read by the bench so neither ever fills.
    std::vector<Node> nodes;
    std::vector<Pty> callers, terminals;
    std::vector<Reader> readers;
    std::vector<Child> children;
    const auto nodeCount = static_cast<std::size_t>(count);
    nodes.reserve(nodeCount);
    for (std::size_t i = 0; i < nodeCount; ++i) {
        nodes.emplace_back(base);
        nodes.back().announcement(crlf({"Idle benchmark."}));
        callers.emplace_back();
        terminals.emplace_back();
    }
    for (std::size_t i = 0; i < nodeCount; ++i) {
        Reader caller;
        caller.fd = callers[i].master;
        caller.pattern = kPromptEnd;
        Reader terminal;
        terminal.fd = terminals[i].master;
        readers.push_back(caller);
        readers.push_back(terminal);
        Spawn how = callerSpawn(binary, nodes[i], callers[i].slavePath);
        how.terminal = terminals[i].slavePath;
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
    for (std::size_t i = 0; i < children.size(); ++i) sendBytes(callers[i].master, "\r");
    for (const auto limit = Clock::now() + 30s; Clock::now() < limit;) {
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
        if (child.pid < 0) continue;
        ::kill(child.pid, SIGKILL);
        reap(child, true);
    }
    const std::string how = std::to_string(count) + " caller runs at the ENTER prompt (" + std::to_string(atPrompt) +
                            " reached it, " + std::to_string(endedWell) +
                            " ended with 0 after ENTER), each with a sysop's terminal and a caller pty, over " +
                            fixed(wall, 1) + " s";
    const double cpu = cpuAfter - cpuBefore;
    const long wakes = wakeAfter - wakeBefore;
    print({std::to_string(count) + " idle nodes: CPU (s)", fixed(cpu, 3), "0", "", "0", verdict(cpu == 0),
           how + "; utime+stime from /proc/PID/stat, all nodes together"});
    print({std::to_string(count) + " idle nodes: wake-ups", std::to_string(wakes), "0", "", "0", verdict(wakes == 0),
           "voluntary+involuntary context switches of every thread, /proc/PID/task/*/status, all nodes together"});
}

// A relay that echoes every byte of its pty slave: the floor for a round trip.
Child startRelay(const std::string& slave) {
    Child child;
    child.pid = ::fork();
    if (child.pid < 0) die("fork");
    if (child.pid == 0) {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        char byte;
        while (::read(fd, &byte, 1) == 1) {
            if (::write(fd, &byte, 1) != 1) break;
        }
        ::_exit(0);
    }
    return child;
}

// Sends one byte at a time and waits for it to come back.
void echoSamples(int master, int samples, std::vector<double>& micros) {
    char buffer[4096];
    for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        sendBytes(master, "a");
        bool back = false;
        while (!back) {
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) die("no echo within 5 s");
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            for (ssize_t k = 0; k < n; ++k) back |= buffer[k] == 'a';
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

void echoLatency(const std::string& binary, const std::string& base, int rounds, int perRound) {
    Node node(base);
    node.announcement(crlf({"Echo benchmark."}));
    Pty caller;
    const Spawn how = callerSpawn(binary, node, caller.slavePath);
    Child door = spawn(how);
    Reader reader;
    reader.fd = caller.master;
    reader.pattern = kPromptEnd;
    for (auto limit = Clock::now() + 30s; !reader.seen && Clock::now() < limit;) waitEither(reader, door, 100);

    Pty relayPty;
    // Raw before the relay starts: the terminal's own echo never answers
    // for it.
    termios raw{};
    ::tcgetattr(relayPty.heldSlave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(relayPty.heldSlave, TCSANOW, &raw);
    Child relay = startRelay(relayPty.slavePath);

    std::vector<double> doorMicros, relayMicros, doorMedians, relayMedians;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> doorRound, relayRound;
        if (round % 2 == 0) echoSamples(caller.master, perRound, doorRound);
        echoSamples(relayPty.master, perRound, relayRound);
        if (round % 2 != 0) echoSamples(caller.master, perRound, doorRound);
        doorMedians.push_back(median(doorRound));
        relayMedians.push_back(median(relayRound));
        doorMicros.insert(doorMicros.end(), doorRound.begin(), doorRound.end());
        relayMicros.insert(relayMicros.end(), relayRound.begin(), relayRound.end());
    }
    sendBytes(caller.master, "\r");
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
        if (waitEither(reader, door, 100) && reap(door, false).done) break;
    }
    ::kill(relay.pid, SIGTERM);
    reap(relay, true);

    const std::string how1 = std::to_string(rounds) + " rounds of " + std::to_string(perRound) +
                             " bytes sent one at a time by the caller at the door's prompt, interleaved with the "
                             "same loop against a raw pty echo relay in a child process; in brackets the "
                             "spread of the rounds' medians";
    const double p50 = percentile(doorMicros, 0.5), relay50 = percentile(relayMicros, 0.5);
    print({"echo p50 (us)",
           fixed(p50, 1) + " (" + fixed(lowest(doorMedians), 1) + "-" + fixed(highest(doorMedians), 1) + ")",
           "relay " + fixed(relay50, 1) + " (" + fixed(lowest(relayMedians), 1) + "-" +
               fixed(highest(relayMedians), 1) + ")",
           fixed(p50 / relay50, 2), "<= 1.1", verdict(p50 / relay50 <= 1.1), how1});
    const double p99 = percentile(doorMicros, 0.99), relay99 = percentile(relayMicros, 0.99);
    print({"echo p99 (us)", fixed(p99, 1), "relay " + fixed(relay99, 1), fixed(p99 / relay99, 2), "", "",
           "same samples"});
}

void startUp(const std::string& binary, const std::string& base, int samples) {
    Node node(base);
    node.announcement(crlf({"Start-up benchmark."}));
    std::vector<double> firstByte, trueRuns, memory;
    for (int i = 0; i < samples; ++i) {
        {
            Pty caller;
            const Spawn how = callerSpawn(binary, node, caller.slavePath);
            Reader reader;
            reader.fd = caller.master;
            reader.pattern = kPromptEnd;
            const auto start = Clock::now();
            Child door = spawn(how);
            double first = -1;
            bool entered = false;
            for (auto limit = Clock::now() + 30s; Clock::now() < limit;) {
                const bool ended = waitEither(reader, door, 1000);
                if (first < 0 && reader.bytes > 0) first = secondsSince(start);
                if (reader.seen && !entered) {
                    sendBytes(caller.master, "\r");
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
        const auto start = Clock::now();
        Child child = spawn(nothing);
        if (child.pidfd >= 0) {
            pollfd entry{child.pidfd, POLLIN, 0};
            ::poll(&entry, 1, 30000);
        }
        reap(child, true);
        trueRuns.push_back(secondsSince(start));
    }
    const double ratio = median(pairRatios(firstByte, trueRuns));
    print({"start-up to first caller byte (ms)", spread(firstByte, 1000, 3, ""),
           "true " + spread(trueRuns, 1000, 3, ""), ratioCell(firstByte, trueRuns), "<= 1.5", verdict(ratio <= 1.5),
           "fork+exec of `vantrell van20.cfg` to the first byte on the caller's pty, against fork+exec of /bin/true "
           "to its end on a pidfd; " +
               std::to_string(samples) + " interleaved runs"});
    print({"start-up: peak memory (MiB)", spread(memory, 1, 1, ""), "", "", "", "",
           "maxrss from wait4() of those door runs"});
}

int intArgument(char** argv, int argc, int index, int fallback) {
    return index < argc ? std::atoi(argv[index]) : fallback;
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
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: door_bench BINARY WORKDIR caller|local LINES REPS | slow LINES REPS |"
                     " idle NODES SECONDS | echo ROUNDS PER_ROUND | startup SAMPLES\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
    const std::string binary = argv[1];
    const std::string base = argv[2];
    const std::string what = argv[3];
    if (what == "caller" || what == "local") {
        const int lines = intArgument(argv, argc, 4, 100000);
        // The memory goal is for the largest announcement only.
        longRun(binary, base, what == "caller", lines, std::max(1, intArgument(argv, argc, 5, 9)), 1.2,
                lines >= 1000000 ? 4 : 0);
    } else if (what == "slow") {
        slowReader(binary, base, intArgument(argv, argc, 4, 2000), std::max(1, intArgument(argv, argc, 5, 9)));
    } else if (what == "idle") {
        idleNodes(binary, base, std::max(1, intArgument(argv, argc, 4, 250)),
                  std::max(1, intArgument(argv, argc, 5, 10)));
    } else if (what == "echo") {
        echoLatency(binary, base, std::max(1, intArgument(argv, argc, 4, 9)),
                    std::max(1, intArgument(argv, argc, 5, 100)));
    } else if (what == "startup") {
        startUp(binary, base, std::max(1, intArgument(argv, argc, 4, 20)));
    } else {
        std::fprintf(stderr, "door_bench: unknown benchmark %s\n", what.c_str());
        return 2;
    }
    return 0;
}
