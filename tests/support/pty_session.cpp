/*
 * Runs the built program on a fresh pseudo-terminal and plays the terminal at its far side. The
 * constructor fixes size, modes and stall before it spawns the program; a reader thread then
 * drains the master, and typing goes in through the same descriptor. The slave stays open here for
 * flow control and mode checks. A hang-up closes the master and marks it -1, from the test's
 * thread or from the reader's. The closing helpers start a caller's run and turn collected bytes
 * into screen rows through tmux.
 */
#include "support/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vantrell::e2e {

namespace {

using namespace std::chrono_literals;

// Reads errno for the message, so call it directly after the system call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

PtySession::PtySession(const fs::path& dir, const std::vector<std::string>& arguments,
                       const std::optional<std::string>& term, Stall stall, Starter starter)
    : dir_(dir), stall_(stall) {
    const std::string binary = doorBinary();
    if (binary.empty()) throw std::runtime_error("VANTRELL_BINARY is not set to the built program");

    // O_NOCTTY keeps the pty from becoming the test's own controlling terminal. O_CLOEXEC keeps
    // the master out of the child: a copy held there would keep the pty open after hangUp() closes
    // this one.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("posix_openpt");
    const std::string slavePath = ::ptsname(master_.load());
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &size);
    slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || ::tcgetattr(slave_, &before_) != 0) fail("opening the pty slave");
    if (stall == Stall::Xoff) stopOutput();
    // O_NONBLOCK makes a full buffer end the write loop instead of blocking the test. The flag
    // belongs to the open file description, which duplicates of slave_ share, so it is cleared
    // before the program gets the terminal.
    if (stall == Stall::Unread) {
        // What the terminal was sent before and never read fills its buffer;
        // the reader starts held, so it stays full.
        ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
        const std::string filler(4096, 'x');
        for (;;) {
            while (::write(slave_, filler.data(), filler.size()) > 0) {}
            // Full once the terminal reports no room even after a while.
            pollfd room{slave_, POLLOUT, 0};
            // A result of 0 means 100 ms passed without room; otherwise room came back and the
            // filling goes on.
            if (::poll(&room, 1, 100) == 0) break;
        }
        ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) & ~O_NONBLOCK);
    }

    ChildSetup child;
    child.command = {binary};
    child.command.insert(child.command.end(), arguments.begin(), arguments.end());
    for (std::string& variable : inheritedEnvironment()) {
        // Matches the prefix alone, so TERM=xterm is dropped while TERMINFO=/x stays. With term
        // unset the program then sees no TERM.
        if (variable.rfind("TERM=", 0) != 0) child.environment.push_back(std::move(variable));
    }
    if (term) child.environment.push_back("TERM=" + *term);
    child.directory = dir;
    const int err = ::open((dir / "door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) fail("opening door.log");
    child.standardFds = {slave_, slave_, err};
    child.terminalIsControlling = true;
    child.foregroundJob = starter == Starter::JobControlShell;
    child.pristine = true;
    try {
        process_ = std::make_unique<SpawnedProcess>(child);
    } catch (...) {
        ::close(err);
        throw;
    }
    ::close(err);
    // Started last: what the program writes before this waits in the pty's buffer.
    collector_ = std::make_unique<LineCollector>(master_, stall == Stall::Unread);
}

// The reader must have stopped before the master is closed, or it could read a descriptor number
// already reused. After a hang-up master_ is -1 and is not closed again.
PtySession::~PtySession() {
    process_.reset();
    if (collector_) collector_->stop();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

pid_t PtySession::pid() const { return process_->pid(); }

void PtySession::type(std::string_view bytes) { writeFully(master_, bytes, "typing on the pty"); }

std::string PtySession::output() const { return collector_->received(); }

bool PtySession::waitForOutput(std::string_view text, std::chrono::milliseconds patience) const {
    return collector_->waitFor(text, patience);
}

void PtySession::holdReading(bool hold) { collector_->hold(hold); }

// Flow control acts on the terminal, not on one descriptor, so suspending it through slave_ holds
// the program's output too.
void PtySession::stopOutput() {
    if (::tcflow(slave_, TCOOFF) != 0) fail("tcflow TCOOFF");
}

void PtySession::startOutput() {
    if (::tcflow(slave_, TCOON) != 0) fail("tcflow TCOON");
}

// Only Xoff needs output restarted; for Unread, letting the reader go on empties the full buffer.
void PtySession::endStall() {
    if (stall_ == Stall::Xoff) startOutput();
    collector_->hold(false);
}

void PtySession::hangUp() {
    collector_->stop();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    hungUp_ = true;
}

// The action runs on the reader thread, so it does not call stop(), which would have that thread
// wait for itself. master_ and hungUp_ are atomic because the test's thread reads them meanwhile.
void PtySession::hangUpOnArrival(const std::string& text) {
    collector_->onArrival(text, [this] {
        ::close(master_);
        master_ = -1;
        hungUp_ = true;
    });
}

std::optional<int> PtySession::waitForExit(std::chrono::milliseconds patience) {
    return process_->waitForExit(patience);
}

termios PtySession::modesNow() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes;
}

std::string PtySession::errors() const {
    std::ifstream in(dir_ / "door.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<PtySession> startCallerRun(const NodeDirectory& node, const CallerLine& caller,
                                           const std::optional<std::string>& term, Stall stall, Starter starter) {
    CallerSetup setup;
    setup.portTarget = caller.portTarget();
    const std::string config = writeCallerSetup(node, setup);
    return std::make_unique<PtySession>(node.path(), std::vector<std::string>{config}, term, stall, starter);
}

std::vector<std::string> screenAfter(const std::string& bytes, const fs::path& scratchDir) {
    const fs::path file = scratchDir / "replayed.bytes";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // tmux replays it.
    std::ofstream(file, std::ios::binary) << bytes;
    // The process id gives test programs running side by side separate tmux servers.
    const std::string socket = "vantrell-replay-" + std::to_string(::getpid());
    const std::string tmux = "TERM=xterm-256color tmux -u -L " + socket + " -f /dev/null ";
    // Its outcome shows in the .done file, and a failed kill leaves nothing
    // the next replay's fresh socket meets.
    (void)!std::system((tmux + "new-session -d -x 80 -y 25 " +
                        shellQuoted("cat " + shellQuoted(file.string()) + "; touch " +
                                    shellQuoted(file.string() + ".done") + "; exec sleep 3600") +
                        " > /dev/null 2>&1")
                           .c_str());
    std::vector<std::string> rows;
    if (eventually([&] { return fs::exists(file.string() + ".done"); })) {
        rows = splitRows(commandOutput(tmux + "capture-pane -p -t 0 2>/dev/null"));
        // For "ab  " the last non-blank is at 1 and the cut starts at 2. In a blank row npos + 1
        // wraps to 0 and the whole row goes.
        for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
        rows.resize(25);
    }
    (void)!std::system((tmux + "kill-server > /dev/null 2>&1").c_str());
    return rows;
}

// Compares field by field, since a memcmp of the whole structures would also take in padding
// bytes.
bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace vantrell::e2e
