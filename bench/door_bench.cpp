// door_bench: the measurements behind bench/run_benchmarks.sh. Runs the built
// door on ptys it holds the master side of, as a sysop's terminal or as a
// caller, and prints one tab-separated row per figure:
//   figure <TAB> value <TAB> goal <TAB> how it was measured
// Built by the script with g++; not part of the CMake build.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

void row(const std::string& figure, const std::string& value, const std::string& goal, const std::string& how) {
    std::printf("%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), goal.c_str(), how.c_str());
    std::fflush(stdout);
}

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

// --- ptys and children -------------------------------------------------------

struct Pty {
    int master = -1;
    std::string slavePath;
};

Pty openPty() {
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) die("posix_openpt");
    pty.slavePath = ::ptsname(pty.master);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(pty.master, TIOCSWINSZ, &size);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return pty;
}

struct Spawn {
    std::vector<std::string> argv;
    std::string dir = ".";
    std::string terminal;  // a pty slave to be the child's controlling terminal and stdio
    int stdinFd = -1, stdoutFd = -1;  // otherwise; -1 is /dev/null
};

pid_t spawn(const Spawn& how) {
    std::vector<char*> argv;
    std::vector<std::string> words = how.argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::setsid();
        if (!how.terminal.empty()) {
            const int tty = ::open(how.terminal.c_str(), O_RDWR);  // becomes the controlling terminal
            if (tty < 0) ::_exit(126);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(tty, 2);
        } else {
            ::dup2(how.stdinFd >= 0 ? how.stdinFd : devNull, 0);
            ::dup2(how.stdoutFd >= 0 ? how.stdoutFd : devNull, 1);
            ::dup2(devNull, 2);
        }
        if (::chdir(how.dir.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(devNull);
    return pid;
}

struct Ended {
    bool done = false;
    int status = 0;
    long maxRssKb = 0;
};

Ended reap(pid_t pid, bool block) {
    Ended ended;
    int raw = 0;
    rusage usage{};
    const pid_t got = ::wait4(pid, &raw, block ? 0 : WNOHANG, &usage);
    if (got == pid) {
        ended.done = true;
        ended.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        ended.maxRssKb = usage.ru_maxrss;
    }
    return ended;
}

// Reads what the other side wrote, counting it and watching for a text that
// may straddle two reads.
struct Reader {
    int fd = -1;
    std::size_t bytes = 0;
    std::string tail;
    bool seen = false;
    std::string pattern;
    std::string* copy = nullptr;  // everything read, when wanted

    // One round: waits up to `millis` for data and takes all there is.
    void pump(int millis) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, millis) <= 0) return;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;  // EAGAIN, or EIO once the slave is closed
            bytes += static_cast<std::size_t>(n);
            if (copy) copy->append(buffer, static_cast<std::size_t>(n));
            if (!seen && !pattern.empty()) {
                tail.append(buffer, static_cast<std::size_t>(n));
                if (tail.find(pattern) != std::string::npos) seen = true;
                if (tail.size() > pattern.size()) tail.erase(0, tail.size() - pattern.size());
            }
        }
    }
};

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

// CPU seconds (user + system) a process used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    // After the name: field 3 is the state, utime and stime are 14 and 15.
    std::vector<std::string> fields;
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

// --- node set-up -----------------------------------------------------------

struct Node {
    std::string dir;

    explicit Node(const std::string& base) {
        std::string pattern = base + "/node-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
        dir = pattern;
    }
    void announcement(const std::string& bytes) const { writeFile(dir + "/vantrell.txt", bytes); }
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

std::string manyLines(int count) {
    std::string text;
    char line[128];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "Line %06d: the quick brown fox jumps over the lazy sysop's dog.\r\n", i);
        text += line;
    }
    return text;
}

// --- runs ------------------------------------------------------------------

struct RunResult {
    double promptSeconds = -1;  // start to the end of the prompt on the watched side
    double totalSeconds = 0;    // start to exit
    std::size_t bytes = 0;      // read on the watched side
    Ended ended;
};

// Runs a child and pumps `reader` until it exits; at the prompt sends ENTER
// on `enterFd` (when >= 0).
RunResult runWatched(const Spawn& how, Reader& reader, int enterFd) {
    RunResult result;
    const auto start = Clock::now();
    const pid_t pid = spawn(how);
    for (;;) {
        reader.pump(20);
        if (reader.seen && result.promptSeconds < 0) {
            result.promptSeconds = secondsSince(start);
            if (enterFd >= 0) sendBytes(enterFd, "\r");
        }
        result.ended = reap(pid, false);
        if (result.ended.done) break;
        if (Clock::now() - start > kRunLimit) {
            ::kill(pid, SIGKILL);
            result.ended = reap(pid, true);
            std::fprintf(stderr, "door_bench: a run passed the time limit and was killed\n");
            break;
        }
    }
    result.totalSeconds = secondsSince(start);
    reader.pump(50);  // what was still in the pty
    result.bytes = reader.bytes;
    return result;
}

// `cat file` with its output on a fresh pty drained as fast as possible.
double catThroughPty(const std::string& file, std::size_t* bytesRead) {
    const Pty pty = openPty();
    // Raw, as the door leaves its lines: no CR added to each LF.
    termios modes{};
    ::tcgetattr(pty.master, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(pty.master, TCSANOW, &modes);
    Reader reader;
    reader.fd = pty.master;
    Spawn how;
    how.argv = {"/bin/cat", file};
    how.terminal = pty.slavePath;
    const RunResult run = runWatched(how, reader, -1);
    if (bytesRead) *bytesRead = run.bytes;
    ::close(pty.master);
    return run.totalSeconds;
}

// A caller at the door's prompt measured sending one byte and waiting for
// its echo; the same loop serves the relay.
std::vector<double> echoSamples(int master, int samples) {
    std::vector<double> micros;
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
    std::sort(micros.begin(), micros.end());
    return micros;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// --- the benchmarks ----------------------------------------------------------

void idleCpu(const std::string& binary, const std::string& base, int count, int seconds) {
    Node node(base);
    node.announcement(crlf({"Idle benchmark."}));
    std::vector<Pty> ptys;
    std::vector<Reader> readers;
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        ptys.push_back(openPty());
        Reader reader;
        reader.fd = ptys.back().master;
        reader.pattern = kPromptEnd;
        readers.push_back(reader);
        Spawn how;
        how.argv = {binary, "LOCAL"};
        how.dir = node.dir;
        how.terminal = ptys.back().slavePath;
        pids.push_back(spawn(how));
    }
    const auto limit = Clock::now() + 60s;
    for (bool all = false; !all && Clock::now() < limit;) {
        all = true;
        for (Reader& reader : readers) {
            reader.pump(10);
            all &= reader.seen;
        }
    }
    double before = 0;
    for (pid_t pid : pids) before += cpuSeconds(pid);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        for (Reader& reader : readers) reader.pump(50 / count + 1);
    }
    const double wall = secondsSince(start);
    double after = 0;
    for (pid_t pid : pids) after += cpuSeconds(pid);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        sendBytes(ptys[i].master, "\r");
        for (auto end = Clock::now() + 10s; Clock::now() < end;) {
            readers[i].pump(10);
            if (reap(pids[i], false).done) break;
        }
        ::close(ptys[i].master);
    }
    const double used = after - before;
    const double percent = 100.0 * used / (wall * count);
    const std::string how = std::to_string(count) + " x `vantrell LOCAL` on a pty, " + fixed(wall, 1) +
                            " s at the prompt, utime+stime from /proc/PID/stat";
    row("idle CPU seconds (" + std::to_string(count) + " runs)", fixed(used, 3), "", how);
    row("idle CPU % of wall per run", fixed(percent, 3), "< 1", how);
}

void localLongRun(const std::string& binary, const std::string& base, int lines) {
    Node node(base);
    node.announcement(manyLines(lines));
    const Pty pty = openPty();
    Reader reader;
    reader.fd = pty.master;
    reader.pattern = kPromptEnd;
    Spawn how;
    how.argv = {binary, "LOCAL"};
    how.dir = node.dir;
    how.terminal = pty.slavePath;
    const RunResult run = runWatched(how, reader, pty.master);
    ::close(pty.master);
    const double cat = catThroughPty(node.dir + "/vantrell.txt", nullptr);
    const std::string what = std::to_string(lines) + "-line vantrell.txt";
    row("local: start to prompt (s)", fixed(run.promptSeconds, 3), "", "`vantrell LOCAL`, " + what + ", pty drained");
    row("local: start to exit (s)", fixed(run.totalSeconds, 3), "",
        "same, ENTER sent at the prompt; exit status " + std::to_string(run.ended.status));
    row("local: cat of the file (s)", fixed(cat, 3), "", "`cat vantrell.txt` to a pty drained the same way");
    row("local: door / cat", fixed(run.totalSeconds / cat, 2), "<= 3", "start to exit over cat");
    row("local: peak memory (MiB)", fixed(static_cast<double>(run.ended.maxRssKb) / 1024.0, 1), "",
        "maxrss of the door, wait4()");
}

void callerLongRun(const std::string& binary, const std::string& base, int lines) {
    Node node(base);
    node.announcement(manyLines(lines));
    const Pty caller = openPty();
    const int heldSlave = ::open(caller.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string received;
    Reader reader;
    reader.fd = caller.master;
    reader.pattern = kPromptEnd;
    reader.copy = &received;
    Spawn how;
    how.argv = {binary, node.callerSetup(caller.slavePath)};
    how.dir = node.dir;
    const RunResult run = runWatched(how, reader, caller.master);
    ::close(heldSlave);
    ::close(caller.master);

    const std::string copy = node.dir + "/caller-bytes";
    writeFile(copy, received);
    std::size_t catBytes = 0;
    const double cat = catThroughPty(copy, &catBytes);
    const std::string what = std::to_string(lines) + "-line vantrell.txt";
    row("caller: start to exit (s)", fixed(run.totalSeconds, 3), "",
        "`vantrell van20.cfg`, caller on a pty, " + what + ", local side headless; exit status " +
            std::to_string(run.ended.status));
    row("caller: bytes sent", std::to_string(run.bytes), "", "read by the caller");
    row("caller: bytes per second", fixed(static_cast<double>(run.bytes) / run.totalSeconds, 0), "", "");
    row("caller: cat of the same bytes (s)", fixed(cat, 3), "",
        "`cat` of the " + std::to_string(catBytes) + " bytes the caller got, to a pty drained the same way");
    row("caller: door / cat", fixed(run.totalSeconds / cat, 2), "<= 1.5", "start to exit over cat");
    row("caller: peak memory (MiB)", fixed(static_cast<double>(run.ended.maxRssKb) / 1024.0, 1), "",
        "maxrss of the door, wait4()");
}

// A relay that echoes every byte of its pty slave: the floor for a round trip.
pid_t startRelay(const std::string& slave) {
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios modes{};
        ::tcgetattr(fd, &modes);
        ::cfmakeraw(&modes);
        ::tcsetattr(fd, TCSANOW, &modes);
        char byte;
        while (::read(fd, &byte, 1) == 1) {
            if (::write(fd, &byte, 1) != 1) break;
        }
        ::_exit(0);
    }
    return pid;
}

void echoLatency(const std::string& binary, const std::string& base, int samples) {
    Node node(base);
    node.announcement(crlf({"Echo benchmark."}));
    const Pty caller = openPty();
    const int heldSlave = ::open(caller.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Spawn how;
    how.argv = {binary, node.callerSetup(caller.slavePath)};
    how.dir = node.dir;
    const pid_t door = spawn(how);
    Reader reader;
    reader.fd = caller.master;
    reader.pattern = kPromptEnd;
    for (auto limit = Clock::now() + 30s; !reader.seen && Clock::now() < limit;) reader.pump(20);
    const std::vector<double> doorMicros = echoSamples(caller.master, samples);
    sendBytes(caller.master, "\r");
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
        reader.pump(10);
        if (reap(door, false).done) break;
    }
    ::close(heldSlave);
    ::close(caller.master);

    const Pty relayPty = openPty();
    const pid_t relay = startRelay(relayPty.slavePath);
    std::this_thread::sleep_for(100ms);  // lets the relay put its line in raw mode
    const std::vector<double> relayMicros = echoSamples(relayPty.master, samples);
    ::kill(relay, SIGTERM);
    reap(relay, true);
    ::close(relayPty.master);

    const std::string how1 = std::to_string(samples) + " bytes sent one at a time by the caller at the prompt";
    row("echo: door median (ms)", fixed(percentile(doorMicros, 0.5) / 1000.0, 3), "< 1", how1);
    row("echo: door p99 (ms)", fixed(percentile(doorMicros, 0.99) / 1000.0, 3), "", how1);
    row("echo: relay median (ms)", fixed(percentile(relayMicros, 0.5) / 1000.0, 3), "",
        "same loop against a raw pty echo relay in a child process");
    row("echo: relay p99 (ms)", fixed(percentile(relayMicros, 0.99) / 1000.0, 3), "", "");
}

void startUp(const std::string& binary, const std::string& base, int samples) {
    Node node(base);
    node.announcement(crlf({"Start-up benchmark."}));
    std::vector<double> firstByte, trueRuns;
    long maxRss = 0;
    for (int i = 0; i < samples; ++i) {
        const Pty caller = openPty();
        const int heldSlave = ::open(caller.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        Spawn how;
        how.argv = {binary, node.callerSetup(caller.slavePath)};
        how.dir = node.dir;
        const auto start = Clock::now();
        const pid_t door = spawn(how);
        Reader reader;
        reader.fd = caller.master;
        reader.pattern = kPromptEnd;
        double first = -1;
        bool entered = false;
        for (auto limit = Clock::now() + 30s; Clock::now() < limit;) {
            reader.pump(first < 0 ? 1 : 20);
            if (first < 0 && reader.bytes > 0) first = secondsSince(start);
            if (reader.seen && !entered) {
                sendBytes(caller.master, "\r");
                entered = true;
            }
            const Ended ended = reap(door, false);
            if (ended.done) {
                maxRss = std::max(maxRss, ended.maxRssKb);
                break;
            }
        }
        firstByte.push_back(first * 1000.0);
        ::close(heldSlave);
        ::close(caller.master);

        Spawn nothing;
        nothing.argv = {"/bin/true"};
        const auto trueStart = Clock::now();
        reap(spawn(nothing), true);
        trueRuns.push_back(secondsSince(trueStart) * 1000.0);
    }
    std::sort(firstByte.begin(), firstByte.end());
    std::sort(trueRuns.begin(), trueRuns.end());
    const std::string runs = std::to_string(samples) + " runs";
    row("start-up: first caller byte, median (ms)", fixed(percentile(firstByte, 0.5), 3), "",
        "fork+exec of `vantrell van20.cfg` to the first byte on the caller's pty, " + runs);
    row("start-up: `true`, median (ms)", fixed(percentile(trueRuns, 0.5), 3), "", "fork+exec+wait of /bin/true, " + runs);
    row("start-up: peak memory (MiB)", fixed(static_cast<double>(maxRss) / 1024.0, 1), "",
        "largest maxrss of those caller runs, wait4()");
}

int intArgument(char** argv, int argc, int index, int fallback) {
    return index < argc ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: door_bench BINARY WORKDIR idle [COUNT [SECONDS]] | local [LINES] | caller [LINES] |"
                     " echo [SAMPLES] | startup [SAMPLES]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string binary = argv[1];
    const std::string base = argv[2];
    const std::string what = argv[3];
    if (what == "idle") {
        idleCpu(binary, base, std::max(1, intArgument(argv, argc, 4, 1)), std::max(1, intArgument(argv, argc, 5, 10)));
    } else if (what == "local") {
        localLongRun(binary, base, intArgument(argv, argc, 4, 100000));
    } else if (what == "caller") {
        callerLongRun(binary, base, intArgument(argv, argc, 4, 100000));
    } else if (what == "echo") {
        echoLatency(binary, base, intArgument(argv, argc, 4, 1000));
    } else if (what == "startup") {
        startUp(binary, base, intArgument(argv, argc, 4, 20));
    } else {
        std::fprintf(stderr, "door_bench: unknown benchmark %s\n", what.c_str());
        return 2;
    }
    return 0;
}
