/*
 * Links the sysop's terminal to a running door's console socket: it checks who is listening, then
 * carries bytes both ways and draws the door's screen. wait() is the hub. It reports when the
 * door, the terminal or a signal needs attention, and in passing sends on the outbox and
 * unfinished drawing as room appears. sendDoor() fills that outbox, and closeDoor() empties it.
 * show() creates the renderer on first use and keeps a pointer to the caller's screen, which
 * wait() and runShell() use again, so that screen must stay alive until restoreTerminal() or
 * another show().
 */
#include "platform/real_console_system.hpp"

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
#include "platform/coarse_clock.hpp"
#include "platform/descriptor.hpp"
#include "platform/signals.hpp"
#include "platform/sysop_shell.hpp"
#include "platform/terminal_renderer.hpp"

namespace vantrell::platform {

using runtime::ConsoleConnection;
using Outcome = ConsoleConnection::Outcome;

namespace {

// Keys the door has not taken by then mean it stopped reading them.
constexpr std::size_t kMostUnsentBytes = 1 << 20;

// ECONNREFUSED on a Unix socket means the file is there but nobody listens on it, which is kept
// apart from a missing file. Only the default case carries the system's text.
ConsoleConnection failureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return {Outcome::Missing, {}};
        case ECONNREFUSED: return {Outcome::NobodyListening, {}};
        case ENOTSOCK: return {Outcome::NotASocket, {}};
        case EACCES:
        case EPERM: return {Outcome::Denied, {}};
        default: return {Outcome::Failed, std::strerror(error)};
    }
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // A uid without an account gives 0 with `found` left null, so both are tested before the name
    // is used.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The keys typed on a console are the sysop's: they go only to a door run by
// root or by whoever owns both the node directory and its socket. In a
// directory others may write to, a stranger could otherwise put a socket of
// their own there and read them.
ConsoleConnection strangerListening(int socket, int directory, const std::string& name) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // For a connected Unix stream socket the kernel itself supplies these credentials, so the
    // other side cannot simply claim a uid.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return {Outcome::Failed, std::strerror(errno)};
    }
    if (peer.uid == 0) return {Outcome::Connected, {}};
    struct stat place {};
    struct stat file {};
    // Not following links means a symlink in the socket's place is judged by the owner of the
    // link, not of its target.
    if (::fstat(directory, &place) != 0 || ::fstatat(directory, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        return {Outcome::Failed, std::strerror(errno)};
    }
    // With the directory and socket both owned by uid 1000, a door run by 1000 passes. One run by
    // 1001 fails, even if the socket is its own.
    if (peer.uid == place.st_uid && peer.uid == file.st_uid) return {Outcome::Connected, {}};
    return {Outcome::NotItsOwner, "it runs as " + userName(peer.uid) + "; the directory belongs to " +
                                      userName(place.st_uid) + ", " + name + " to " + userName(file.st_uid)};
}

}  // namespace

RealConsoleSystem::RealConsoleSystem() { installSignalHandlers(); }

RealConsoleSystem::~RealConsoleSystem() {
    restoreTerminal();
    closeDoor();
}

bool RealConsoleSystem::hasTerminal() const { return ::isatty(0) == 1 && ::isatty(1) == 1; }

// `socketOut` is set only when the outcome is Connected, and the caller then owns it. On every
// other return the FileDescriptor objects close what was opened.
ConsoleConnection connectToDoor(const std::string& socketPath, int& socketOut) {
    const std::size_t slash = socketPath.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
    // Looked at first, so that a file in the socket's place is named as such
    // rather than as a door that refuses.
    struct stat info {};
    if (::stat(socketPath.c_str(), &info) != 0) {
        // Saved first, because the stat of the parent below may overwrite errno.
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return {Outcome::NoDirectory, {}};
        }
        return failureOf(error);
    }
    if (!S_ISSOCK(info.st_mode)) return {Outcome::NotASocket, {}};

    // Held open so that the directory whose owner is checked is the one the
    // socket was reached in.
    FileDescriptor directory(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return failureOf(errno);
    std::string path = socketPath;
    sockaddr_un address{};
    // The terminating null needs a byte too: with Linux's 108-byte sun_path, 107 characters fit
    // and 108 take the detour.
    if (path.size() >= sizeof address.sun_path) {
        // Too long for a socket address: reached through the directory.
        path = "/proc/self/fd/" + std::to_string(directory.get()) + "/" + name;
        if (path.size() >= sizeof address.sun_path) return failureOf(ENAMETOOLONG);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return failureOf(errno);
    int result;
    do {
        // The socket is non-blocking, so a door whose queue of pending connections is full gives
        // EAGAIN, reported as Failed, instead of holding the sysop up.
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return failureOf(errno);
    if (ConsoleConnection stranger = strangerListening(socket.get(), directory.get(), name);
        stranger.outcome != Outcome::Connected) {
        return stranger;
    }
    socketOut = socket.release();
    return {Outcome::Connected, {}};
}

ConsoleConnection RealConsoleSystem::connect(const std::string& socketPath) {
    int socket = -1;
    ConsoleConnection connection = connectToDoor(socketPath, socket);
    if (connection.outcome == Outcome::Connected) {
        // The old door is let go only once the new one is accepted, so a failed attempt leaves it
        // in use. Closing also empties the outbox, so keys meant for the old door never reach the
        // new one.
        closeDoor();
        socket_ = socket;
    }
    return connection;
}

// A negative `maxMillis` waits without limit. A result with nothing set means the time ran out or
// poll itself failed.
RealConsoleSystem::Ready RealConsoleSystem::wait(int maxMillis, bool watchTerminal) {
    Ready ready;
    const std::int64_t deadline = maxMillis < 0 ? -1 : steadyMillis() + maxMillis;
    for (;;) {
        pollfd fds[4];
        nfds_t count = 0;
        // An index of -1 marks a descriptor left out of this pass, and fired() answers false for
        // it.
        int door = -1, terminal = -1, signals = -1, drawing = -1;
        if (socket_ >= 0) {
            // Room is asked for only while something waits to be sent; an idle socket nearly
            // always has room and would end each poll at once.
            const short events = static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT));
            fds[door = static_cast<int>(count++)] = pollfd{socket_, events, 0};
        }
        if (watchTerminal && !terminalGone_) fds[terminal = static_cast<int>(count++)] = pollfd{0, POLLIN, 0};
        if (signalFd() >= 0) fds[signals = static_cast<int>(count++)] = pollfd{signalFd(), POLLIN, 0};
        // Drawn output a slow terminal has not taken yet goes on as it takes it.
        if (const int fd = renderer_ ? renderer_->pendingOutputFd() : -1; fd >= 0) {
            fds[drawing = static_cast<int>(count++)] = pollfd{fd, POLLOUT, 0};
        }
        // Worked out anew on each pass, so a resize or drawing does not lengthen the wait: of 1000
        // ms, a wake after 300 leaves 700.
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
        // A failed send counts as the door being ready, which ends the wait instead of sleeping on
        // with a lost connection.
        if (fired(door, POLLOUT) && !flushToDoor()) ready.door = true;
        ready.door = ready.door || fired(door, POLLIN | POLLHUP | POLLERR);
        ready.terminal = fired(terminal, POLLIN | POLLHUP | POLLERR | POLLNVAL);
        ready.signal = fired(signals, POLLIN) || signalPending();
        if (fired(drawing, POLLOUT | POLLHUP | POLLERR)) renderer_->flushPending();
        if (ready.door || ready.terminal || ready.signal) return ready;
        if (deadline >= 0 && steadyMillis() >= deadline) return ready;
    }
}

std::optional<std::string> RealConsoleSystem::readDoor() {
    if (socket_ < 0) return std::nullopt;
    char bytes[16384];
    // Three results: bytes, an empty string when there is nothing to read just now, and nullopt
    // when the door closed or the read failed.
    const ssize_t n = ::read(socket_, bytes, sizeof bytes);
    if (n > 0) return std::string(bytes, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::string();
    return std::nullopt;
}

bool RealConsoleSystem::sendDoor(std::string_view bytes) {
    if (socket_ < 0) return false;
    outbox_.append(bytes);
    // The bound is tested before sending and includes what was already waiting. Exactly 1048576
    // bytes still pass; one more gives false with nothing sent.
    return outbox_.size() <= kMostUnsentBytes && flushToDoor();
}

bool RealConsoleSystem::flushToDoor() {
    while (!outbox_.empty()) {
        // MSG_NOSIGNAL turns a vanished door into an EPIPE error here rather than a SIGPIPE that
        // could end the process.
        const ssize_t sent = ::send(socket_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            outbox_.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && errno == EAGAIN) {
            // A full socket is no failure: the rest stays in the outbox, and wait() goes on with
            // it when there is room.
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
    // Remembered for good, because a terminal at its end stays readable and wait() would otherwise
    // return at once every time.
    terminalGone_ = true;
    return std::nullopt;
}

std::int64_t RealConsoleSystem::steadyMillis() { return coarseMillis(); }

bool RealConsoleSystem::show(const model::PcScreen& screen) {
    if (!renderer_) {
        try {
            renderer_ = std::make_unique<TerminalRenderer>(0, 1);
        } catch (const model::RunTimeError&) {
            // No renderer is kept after a failure, so a later show() tries again from the start.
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
    // Reached after a failed start of the shell as well, so the renderer suspended above is always
    // resumed.
    if (renderer_) renderer_->resume();
}

void RealConsoleSystem::restoreTerminal() {
    if (renderer_) renderer_->restore();
    renderer_.reset();
    // Cleared along with the renderer, so no pointer to the caller's screen outlives the drawing.
    shown_ = nullptr;
}

void RealConsoleSystem::notice(const std::string& line) { writeAll(2, line + "\n"); }

int RealConsoleSystem::takeSignal() { return takeTerminationSignal(); }

}  // namespace vantrell::platform
