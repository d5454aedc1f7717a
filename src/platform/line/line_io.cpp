#include "platform/line/line_io.hpp"

#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <termios.h>

#include <string>
#include <thread>

#include "model/timing.hpp"
#include "platform/terminal/terminal_identity.hpp"

namespace vantrell::platform {

std::optional<std::size_t> sendSome(int fd, std::string_view bytes, bool isSocket) {
    for (;;) {
        // On a socket MSG_NOSIGNAL keeps a vanished caller from raising
        // SIGPIPE even where it is not ignored.
        const ssize_t written = isSocket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                         : ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (isHangUpErrno(errno)) return std::nullopt;
        throw model::RunTimeError{errorNumberFromErrno(errno)};
    }
}

int openOwnDescription(int fd, int accessMode) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return -1;
    if (S_ISSOCK(status.st_mode)) {
        errno = ENXIO;
        return -1;
    }
    // Opening the descriptor's name opens the pipe or the terminal afresh: a
    // new open file, whose flags are the door's alone. O_NOCTTY: a terminal
    // opened so never becomes the door's controlling one.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    int own;
    do {
        own = ::open(name.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (own < 0 && errno == EINTR);
    if (own < 0) return -1;
    // Kept clear of the standard descriptors, as a copy of the board's would be.
    if (own < 3) {
        const int moved = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        ::close(own);
        errno = saved;
        if (moved < 0) return -1;
        own = moved;
    }
    // The name must still lead to the same file: another one under it would
    // be some other file, not the caller's line.
    struct stat opened {};
    if (::fstat(own, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
        opened.st_rdev != status.st_rdev) {
        ::close(own);
        errno = ENXIO;
        return -1;
    }
    return own;
}

void sendSegmentsAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

namespace {

// How much of a descriptor's output the door waits for at the end. On a tty
// (and a pty) it is what the driver still holds. On a socket the board
// keeps a copy of, or that is closed with nothing unread, the kernel sends
// the rest itself once it is handed to the network: waiting for the
// caller's acknowledgement too cost every call a delayed ACK (some 40 ms).
// Only a socket with the caller's input unread is waited for to the
// acknowledgement: closed by its last holder it would be reset, and the
// reset could lose what the caller had not yet acknowledged.
bool queuedOutput(int fd, int& queued) {
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return true;
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return true;
    int notSent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &notSent) != 0) return true;
    queued = notSent;
    return true;
}

}  // namespace

void drainOutputBounded(int fd, std::chrono::milliseconds limit) {
    if (fd < 0) return;
    // A slow modem may need many seconds for what is queued; only a line
    // that takes nothing at all for `limit` is given up on.
    auto deadline = std::chrono::steady_clock::now() + limit;
    int lastQueued = -1;
    for (;;) {
        int queued = 0;
        if (!queuedOutput(fd, queued) || queued <= 0) return;
        if (lastQueued >= 0 && queued < lastQueued) deadline = std::chrono::steady_clock::now() + limit;
        lastQueued = queued;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::tcflush(fd, TCOFLUSH);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(model::timing::kLineDrainPollMillis));
    }
}

bool isPtySlave(int fd) {
    struct stat status {};
    return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && isPtySlaveDevice(status.st_rdev);
}

void givePtyReaderAMoment(int fd, std::chrono::steady_clock::time_point lastSent) {
    const auto until = lastSent + std::chrono::milliseconds(model::timing::kPtyReaderMomentMillis);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        // Asking for nothing, the poll still ends when the board hangs up.
        pollfd entry{fd, 0, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    }
}

}  // namespace vantrell::platform
