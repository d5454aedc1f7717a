/*
 * Runs the console side of a door: a socket to the door on one hand, the sysop's terminal on
 * descriptors 0 and 1 on the other. Bytes for the door are queued and sent as far as the socket
 * takes them; the wait loop sends the rest, along with drawn output the terminal has not taken
 * yet. The same loop tells its caller which of door, terminal or signal needs attention, and the
 * caller then does the reading. The last screen shown is kept by address for redraws, so it must
 * stay alive until the terminal is restored.
 */
#include "platform/machine/real_console_system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "model/errors.hpp"
#include "platform/machine/fatal_restorers.hpp"
#include "platform/base/coarse_clock.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/console/door_socket.hpp"
#include "platform/process/signals.hpp"
#include "platform/process/sysop_shell.hpp"
#include "platform/screen/terminal_renderer.hpp"

namespace vantrell::platform {

using runtime::ConsoleConnection;
using Outcome = ConsoleConnection::Outcome;

namespace {

// Keys the door has not taken by then mean it stopped reading them.
constexpr std::size_t kMostUnsentBytes = 1 << 20;

}  // namespace

RealConsoleSystem::RealConsoleSystem() { installSignalHandlersThatRestore(); }

RealConsoleSystem::~RealConsoleSystem() {
    restoreTerminal();
    closeDoor();
}

bool RealConsoleSystem::hasTerminal() const { return ::isatty(0) == 1 && ::isatty(1) == 1; }

// The old connection is closed only once the new one stands, so a failed attempt leaves it usable.
// Closing also empties the outbox, which keeps bytes meant for the old door from reaching the new
// one.
ConsoleConnection RealConsoleSystem::connect(const std::string& socketPath) {
    int socket = -1;
    ConsoleConnection connection = connectToDoor(socketPath, socket);
    if (connection.outcome == Outcome::Connected) {
        closeDoor();
        socket_ = socket;
    }
    return connection;
}

// A negative `maxMillis` waits without limit. Flushes and redraws don't end the wait: with 250, a
// drawing flush at 100 ms leads to another poll of 150.
RealConsoleSystem::Ready RealConsoleSystem::wait(int maxMillis, bool watchTerminal) {
    Ready ready;
    const std::int64_t deadline = maxMillis < 0 ? -1 : steadyMillis() + maxMillis;
    for (;;) {
        pollfd fds[4];
        nfds_t count = 0;
        int door = -1, terminal = -1, signals = -1, drawing = -1;
        if (socket_ >= 0) {
            // Room to write is asked for only while bytes are queued; an idle socket nearly always
            // has room and would end every poll at once.
            const short events = static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT));
            fds[door = static_cast<int>(count++)] = pollfd{socket_, events, 0};
        }
        // A terminal at its end stays readable, so polling it again would make the loop spin.
        if (watchTerminal && !terminalGone_) fds[terminal = static_cast<int>(count++)] = pollfd{0, POLLIN, 0};
        if (signalFd() >= 0) fds[signals = static_cast<int>(count++)] = pollfd{signalFd(), POLLIN, 0};
        // Drawn output a slow terminal has not taken yet goes on as it takes it.
        if (const int fd = renderer_ ? renderer_->pendingOutputFd() : -1; fd >= 0) {
            fds[drawing = static_cast<int>(count++)] = pollfd{fd, POLLOUT, 0};
        }
        const int timeout = deadline < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, deadline - steadyMillis()));
        const int woken = ::poll(fds, count, timeout);
        if (woken < 0 && errno != EINTR) return ready;
        if (woken < 0) {
            // A resize interrupts the wait: the screen is drawn for the new size.
            if (renderer_ && shown_) renderer_->draw(*shown_);
        }
        auto fired = [&fds, woken](int index, short events) {
            return woken > 0 && index >= 0 && (fds[index].revents & events) != 0;
        };
        // A failed send is reported as door activity, so the caller goes on to read the door.
        if (fired(door, POLLOUT) && !flushToDoor()) ready.door = true;
        ready.door = ready.door || fired(door, POLLIN | POLLHUP | POLLERR);
        ready.terminal = fired(terminal, POLLIN | POLLHUP | POLLERR | POLLNVAL);
        // The pending check also catches a signal that interrupted the poll, when no descriptor's
        // result is looked at.
        ready.signal = fired(signals, POLLIN) || signalPending();
        if (fired(drawing, POLLOUT | POLLHUP | POLLERR)) renderer_->flushPending();
        if (ready.door || ready.terminal || ready.signal) return ready;
        if (deadline >= 0 && steadyMillis() >= deadline) return ready;
    }
}

// An empty string means nothing to read just now; no value means the connection is over or was
// never there.
std::optional<std::string> RealConsoleSystem::readDoor() {
    if (socket_ < 0) return std::nullopt;
    char bytes[16384];
    const ssize_t n = ::read(socket_, bytes, sizeof bytes);
    if (n > 0) return std::string(bytes, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::string();
    return std::nullopt;
}

// False means the door is lost or more than 1048576 bytes would be queued; true may still leave
// bytes for `wait` to send.
bool RealConsoleSystem::sendDoor(std::string_view bytes) {
    if (socket_ < 0) return false;
    outbox_.append(bytes);
    return outbox_.size() <= kMostUnsentBytes && flushToDoor();
}

// Never blocks: a full socket counts as success and keeps the unsent rest in order. A door that
// has gone gives an error here instead of a SIGPIPE that would end the process.
bool RealConsoleSystem::flushToDoor() {
    while (!outbox_.empty()) {
        const ssize_t sent = ::send(socket_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            outbox_.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && errno == EAGAIN) {
            return true;
        } else {
            outbox_.clear();
            return false;
        }
    }
    return true;
}

void RealConsoleSystem::closeDoor() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    outbox_.clear();
}

std::optional<std::string> RealConsoleSystem::readTerminal() {
    if (terminalGone_) return std::nullopt;
    char bytes[4096];
    const ssize_t n = ::read(0, bytes, sizeof bytes);
    if (n > 0) return std::string(bytes, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::string();
    terminalGone_ = true;
    return std::nullopt;
}

std::int64_t RealConsoleSystem::steadyMillis() { return coarseMillis(); }

// The renderer is made on first use; if that fails, nothing is kept and the next call tries again.
bool RealConsoleSystem::show(const model::PcScreen& screen) {
    if (!renderer_) {
        try {
            renderer_ = std::make_unique<TerminalRenderer>(0, 1);
        } catch (const model::RunTimeError&) {
            return false;
        }
    }
    shown_ = &screen;
    renderer_->draw(screen);
    return true;
}

void RealConsoleSystem::bell() {
    if (renderer_) renderer_->bell();
}

void RealConsoleSystem::runShell() {
    if (renderer_) renderer_->suspend();
    // The door drew its shell banner before it asked for the shell: the
    // screen it sent last is what the sysop sees above the first prompt.
    const std::string above = shown_ ? screenAboveCursor(*shown_, 1) : std::string();
    if (runSysopShell(0, 1, above) != ShellRun::Ran)
        writeAll(2, "vantrell: cannot run the shell " + sysopShellPath() + "\n");
    if (renderer_) renderer_->resume();
}

// Harmless to repeat, so the destructor may follow an explicit call.
void RealConsoleSystem::restoreTerminal() {
    if (renderer_) renderer_->restore();
    renderer_.reset();
    shown_ = nullptr;
}

void RealConsoleSystem::notice(const std::string& line) { writeAll(2, line + "\n"); }

int RealConsoleSystem::takeSignal() { return takeTerminationSignal(); }

}  // namespace vantrell::platform
