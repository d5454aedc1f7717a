#include "platform/console/console_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/base/coarse_clock.hpp"

namespace vantrell::platform {

namespace console = model::console;
using console::FrameType;

namespace {

// What the emergency removal needs, set while a server listens: plain values
// a signal handler may read.
volatile int emergencyDirFd = -1;
volatile pid_t emergencyOwner = -1;
volatile dev_t emergencyDev = 0;
volatile ino_t emergencyIno = 0;

// Removes `name` in `dirFd` only when it is still the socket this run made:
// a file someone put there since is not ours to remove. Async-signal-safe.
void removeIfOurs(int dirFd, const char* name, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
        st.st_ino == ino) {
        ::unlinkat(dirFd, name, 0);
    }
}

sockaddr_un addressOf(const char* name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
    return address;
}

int connectTo(int fd, const sockaddr_un& address) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// A socket file is stale when nobody listens on it: the run that made it was
// killed before it could remove it.
enum class Occupant { None, Stale, Live, NotASocket, Unknown };

Occupant occupantOf(int dirFd, const char* name, int& why) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errno;
        return errno == ENOENT ? Occupant::None : Occupant::Unknown;
    }
    if (!S_ISSOCK(st.st_mode)) return Occupant::NotASocket;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        why = errno;
        return Occupant::Unknown;
    }
    const sockaddr_un address = addressOf(name);
    const int result = connectTo(probe, address);
    why = errno;
    ::close(probe);
    if (result == 0 || why == EAGAIN || why == EINPROGRESS) return Occupant::Live;
    return why == ECONNREFUSED ? Occupant::Stale : Occupant::Unknown;
}

std::string noConsole(const std::string& why) { return "vantrell: no console for this run: " + why; }

std::string withErrno(const std::string& what, int number) { return what + " (" + std::strerror(number) + ")"; }

bool allowedPeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == 0 || peer.uid == ::geteuid();
}

// One try to put a frame to a console that is then closed: a refusal is
// small and its socket is new, so it fits.
void sendOnce(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

std::string fullRefusal() {
    return console::encodeFrame(FrameType::Refused, "vantrell: this door has as many consoles as it takes");
}

// The Hello deadlines are kept on the timer's own clock, so that when it
// fires the deadline it was set for has passed by this clock too.
std::int64_t timerMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

constexpr std::size_t kMostReadPerServe = 16 * 1024;
constexpr std::size_t kMostQueuedKeys = 4096;

}  // namespace

struct ConsoleServer::Console {
    int fd = -1;
    int id = 0;
    bool welcomed = false;
    bool dead = false;
    bool shellDone = false;
    console::FrameReader reader;
    std::string out;  // frames committed; the front one may be partly sent
    bool screenWanted = false;
    bool bellWanted = false;
    // A console that asks (version 2) is sent a screen only as often as it
    // asked, none until it does, and no bells: a page server wakes for
    // nothing it will not show.
    bool asks = false;
    int paceMillis = 0;
    std::int64_t nextScreenAt = 0;          // on timerMillis()
    std::uint64_t shownGeneration = ~0ULL;  // the screen it has been sent
    std::int64_t stalledSince = -1;         // when its socket last took nothing, -1 while it takes
    std::int64_t helloBy = 0;               // until welcomed: when it is closed, on timerMillis()
};

std::unique_ptr<ConsoleServer> ConsoleServer::listenHere(const model::PcScreen& screen, std::string& whyNot,
                                                         int stallMillis, int helloMillis) {
    const int dirFd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        whyNot = noConsole(withErrno("the current directory cannot be opened", errno));
        return nullptr;
    }
    auto fail = [&](const std::string& why) -> std::unique_ptr<ConsoleServer> {
        ::close(dirFd);
        whyNot = noConsole(why);
        return nullptr;
    };
    int why = 0;
    switch (occupantOf(dirFd, kSocketName, why)) {
        case Occupant::None: break;
        case Occupant::Stale:
            if (::unlinkat(dirFd, kSocketName, 0) != 0 && errno != ENOENT) {
                return fail(withErrno("the stale vantrell.sock cannot be removed", errno));
            }
            break;
        case Occupant::Live: return fail("another door is running here and owns vantrell.sock");
        case Occupant::NotASocket: return fail("vantrell.sock is not a socket; it is left alone");
        case Occupant::Unknown: return fail(withErrno("vantrell.sock cannot be checked", why));
    }

    const int timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0) return fail(withErrno("no timer", errno));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int socketError = errno;
        ::close(timerFd);
        return fail(withErrno("no socket", socketError));
    }
    const sockaddr_un address = addressOf(kSocketName);
    // The file is made with 0600 from the start: no moment in which another
    // user could connect.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        ::close(fd);
        ::close(timerFd);
        // Something took the name since it was checked; bind never follows
        // or replaces it.
        if (bindError == EADDRINUSE) return fail("vantrell.sock appeared while it was being made; it is left alone");
        return fail(withErrno("vantrell.sock cannot be created", bindError));
    }
    struct stat st {};
    if (::fstatat(dirFd, kSocketName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
        const int statError = errno;
        ::close(fd);
        ::close(timerFd);
        return fail(withErrno("vantrell.sock vanished as it was made", statError));
    }
    if (::listen(fd, kMostConsoles) != 0) {
        const int listenError = errno;
        removeIfOurs(dirFd, kSocketName, st.st_dev, st.st_ino);
        ::close(fd);
        ::close(timerFd);
        return fail(withErrno("vantrell.sock cannot listen", listenError));
    }
    emergencyDev = st.st_dev;
    emergencyIno = st.st_ino;
    emergencyOwner = ::getpid();
    emergencyDirFd = dirFd;
    return std::unique_ptr<ConsoleServer>(
        new ConsoleServer(fd, timerFd, screen, st.st_dev, st.st_ino, stallMillis, helloMillis));
}

ConsoleServer::ConsoleServer(int listenFd, int timerFd, const model::PcScreen& screen, std::uint64_t dev,
                             std::uint64_t ino, int stallMillis, int helloMillis)
    : listenFd_(listenFd),
      timerFd_(timerFd),
      stallMillis_(stallMillis),
      helloMillis_(helloMillis),
      screen_(screen),
      socketDev_(dev),
      socketIno_(ino) {}

ConsoleServer::~ConsoleServer() { finish(); }

int ConsoleServer::fillPoll(pollfd* fds) const {
    if (finished_) return 0;
    int count = 0;
    // A negative descriptor keeps its place in the array and is not polled.
    fds[count++] = pollfd{acceptPaused_ ? -1 : listenFd_, POLLIN, 0};
    for (const auto& c : consoles_) {
        const short events = static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT));
        fds[count++] = pollfd{c->fd, events, 0};
    }
    if (timerSetFor_ >= 0) fds[count++] = pollfd{timerFd_, POLLIN, 0};
    return count;
}

bool ConsoleServer::serve(const pollfd* fds, int count) {
    const std::size_t keysBefore = keys_.size();
    bool newcomer = false;
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == listenFd_) {
            newcomer = true;
            continue;
        }
        if (fds[i].fd == timerFd_) {
            std::uint64_t expirations = 0;
            (void)!::read(timerFd_, &expirations, sizeof expirations);
            timerSetFor_ = -1;  // it fired: set again for whatever is next
            continue;
        }
        Console* c = nullptr;
        for (const auto& each : consoles_) {
            if (each->fd == fds[i].fd) c = each.get();
        }
        if (!c || c->dead) continue;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            if (!readFrom(*c)) c->dead = true;
        }
        if (!c->dead && (fds[i].revents & POLLOUT) && !flush(*c)) c->dead = true;
    }
    dropMarked();
    if (newcomer) accept();
    meetDeadlines();
    return keys_.size() > keysBefore;
}

bool ConsoleServer::serveNow() {
    if (finished_) return false;
    pollfd fds[kMostPollEntries];
    const int count = fillPoll(fds);
    if (::poll(fds, static_cast<nfds_t>(count), 0) <= 0) return false;
    return serve(fds, count);
}

void ConsoleServer::accept() {
    // A few at a time: the rest wait in the listen queue for the next round.
    for (int round = 0; round < kMostConsoles; ++round) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) acceptPaused_ = true;
            return;
        }
        if (!allowedPeer(fd)) {
            sendOnce(fd, console::encodeFrame(FrameType::Refused, "vantrell: this door belongs to another user"));
            ::close(fd);
            continue;
        }
        if (welcomedCount() >= kMostConsoles) {
            sendOnce(fd, fullRefusal());
            ::close(fd);
            continue;
        }
        // Past the bound the oldest silent one goes: it is the nearest its
        // deadline, and a newcomer is likely a console that speaks at once.
        std::size_t awaiting = 0;
        std::size_t oldest = consoles_.size();
        for (std::size_t i = 0; i < consoles_.size(); ++i) {
            if (consoles_[i]->welcomed) continue;
            if (awaiting++ == 0) oldest = i;
        }
        if (awaiting >= static_cast<std::size_t>(kMostAwaitingHello)) drop(oldest);
        auto c = std::make_unique<Console>();
        c->fd = fd;
        c->id = nextId_++;
        c->helloBy = timerMillis() + helloMillis_;
        // A console sends its Hello as it connects: it is usually here already.
        c->dead = !readFrom(*c);
        consoles_.push_back(std::move(c));
        dropMarked();
    }
}

int ConsoleServer::welcomedCount() const {
    int count = 0;
    for (const auto& c : consoles_) count += c->welcomed && !c->dead ? 1 : 0;
    return count;
}

void ConsoleServer::meetDeadlines() {
    const std::int64_t now = timerMillis();
    std::int64_t next = -1;
    const auto sooner = [&next](std::int64_t at) {
        if (next < 0 || at < next) next = at;
    };
    for (const auto& c : consoles_) {
        if (c->welcomed) {
            // A drawn screen held back for its console's pace is sent when
            // due. One that is being changed again waits for the draw that
            // ends the change.
            if (!c->asks || c->paceMillis == 0 || c->shownGeneration == drawnGeneration_ ||
                screen_.generation() != drawnGeneration_) {
                continue;
            }
            if (c->nextScreenAt > now) {
                sooner(c->nextScreenAt);
            } else if (!offerScreen(*c)) {
                c->dead = true;
            }
        } else if (c->helloBy <= now) {
            c->dead = true;
        } else {
            sooner(c->helloBy);
        }
    }
    dropMarked();
    if (timerFd_ < 0 || next == timerSetFor_) return;
    // Absolute, so the time spent here is not added to the deadline; zero
    // disarms it.
    itimerspec at{};
    if (next >= 0) at.it_value = timespec{static_cast<time_t>(next / 1000), static_cast<long>(next % 1000) * 1'000'000};
    if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &at, nullptr) == 0) timerSetFor_ = next;
}

bool ConsoleServer::readFrom(Console& c) {
    char bytes[4096];
    std::size_t taken = 0;
    while (taken < kMostReadPerServe) {
        const ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            c.reader.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
            while (std::optional<console::Frame> frame = c.reader.next()) {
                if (!handle(c, *frame)) return false;
            }
            if (c.reader.broken()) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

bool ConsoleServer::handle(Console& c, const console::Frame& frame) {
    if (!c.welcomed) {
        if (frame.type != FrameType::Hello) return false;
        const std::optional<std::uint16_t> version = console::decodeHello(frame.payload);
        if (!version) return false;
        if (welcomedCount() >= kMostConsoles) {
            sendOnce(c.fd, fullRefusal());
            return false;
        }
        if (*version != console::kVersion && *version != console::kAskingVersion) {
            sendOnce(c.fd,
                     console::encodeFrame(FrameType::Refused, "vantrell: this door speaks console version " +
                                                                  std::to_string(console::kVersion) + " or " +
                                                                  std::to_string(console::kAskingVersion) +
                                                                  ", the console speaks " + std::to_string(*version)));
            return false;
        }
        c.welcomed = true;
        c.asks = *version == console::kAskingVersion;
        c.out += console::encodeFrame(FrameType::Welcome, console::encodeWelcome(*version));
        c.out += console::encodeFrame(FrameType::Screen, console::encodeScreen(screen_));
        c.shownGeneration = screen_.generation();
        return flush(c);
    }
    switch (frame.type) {
        case FrameType::Key: {
            std::optional<model::PcKey> key = console::decodeKey(frame.payload);
            if (!key) return false;
            if (keys_.size() < kMostQueuedKeys) keys_.push_back(Key{std::move(*key), c.id});
            return true;
        }
        case FrameType::ShellDone: c.shellDone = true; return true;
        case FrameType::Ask: {
            const std::optional<std::uint16_t> pace = console::decodeAsk(frame.payload);
            if (!c.asks || !pace) return false;
            c.paceMillis = *pace;
            return offerDrawnScreen(c);
        }
        case FrameType::Hello: return true;
        // The rest are the door's to send: a console sending them is broken.
        default: return false;
    }
}

// A screen and a bell wait as flags, so a console that reads slowly gets
// the latest screen, not every one; they become bytes once the console has
// taken what was before them, or when a frame must follow them.
void ConsoleServer::takeWanted(Console& c) {
    if (c.screenWanted) c.out += latestScreenFrame_;
    if (c.bellWanted) c.out += console::encodeFrame(FrameType::Bell);
    c.screenWanted = c.bellWanted = false;
}

bool ConsoleServer::commit(Console& c, FrameType type) {
    takeWanted(c);
    c.out += console::encodeFrame(type);
    return flush(c);
}

bool ConsoleServer::flush(Console& c) {
    for (;;) {
        if (c.out.empty()) {
            takeWanted(c);
            if (c.out.empty()) return true;
        }
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            c.stalledSince = -1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const std::int64_t now = coarseMillis();
            if (c.stalledSince < 0) c.stalledSince = now;
            return c.out.size() <= kMostBacklogBytes && now - c.stalledSince < stallMillis_;
        }
        return false;
    }
}

void ConsoleServer::drop(std::size_t index) {
    ::close(consoles_[index]->fd);
    consoles_.erase(consoles_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ConsoleServer::dropMarked() {
    for (std::size_t i = consoles_.size(); i-- > 0;) {
        if (consoles_[i]->dead) drop(i);
    }
}

ConsoleServer::Console* ConsoleServer::find(int id) {
    for (const auto& c : consoles_) {
        if (c->id == id && c->welcomed && !c->dead) return c.get();
    }
    return nullptr;
}

std::vector<ConsoleServer::Key> ConsoleServer::takeKeys() { return std::exchange(keys_, {}); }

bool ConsoleServer::anyAttached() const { return someConsole() >= 0; }

bool ConsoleServer::attached(int id) const { return const_cast<ConsoleServer*>(this)->find(id) != nullptr; }

int ConsoleServer::someConsole() const {
    for (const auto& c : consoles_) {
        if (c->welcomed && !c->dead) return c->id;
    }
    return -1;
}

bool ConsoleServer::offerScreen(Console& c) {
    const std::uint64_t generation = screen_.generation();
    if (!c.welcomed || c.shownGeneration == generation) return true;
    if (c.asks) {
        if (c.paceMillis == 0) return true;
        // Too soon: the timer sends it when it is due, if no draw does first.
        const std::int64_t now = timerMillis();
        if (now < c.nextScreenAt) return true;
        // Draw points come every so often, not at the moment a screen is
        // due: the pace is kept on average, by the due times, and a screen
        // never follows the last by less than half of it.
        c.nextScreenAt = std::max(c.nextScreenAt + c.paceMillis, now + c.paceMillis / 2);
    }
    // Encoded once per change, however many consoles want it.
    if (encodedGeneration_ != generation) {
        latestScreenFrame_ = console::encodeFrame(FrameType::Screen, console::encodeScreen(screen_));
        encodedGeneration_ = generation;
    }
    c.shownGeneration = generation;
    c.screenWanted = true;
    return flush(c);
}

bool ConsoleServer::offerDrawnScreen(Console& c) {
    // Between draw points the screen may be half way through a change: it
    // goes out of turn only when it is as last drawn.
    return screen_.generation() != drawnGeneration_ || offerScreen(c);
}

void ConsoleServer::publish() {
    if (finished_) return;
    acceptPaused_ = false;
    drawnGeneration_ = screen_.generation();
    for (const auto& c : consoles_) {
        if (!offerScreen(*c)) c->dead = true;
    }
    dropMarked();
    meetDeadlines();
}

void ConsoleServer::bell() {
    for (const auto& c : consoles_) {
        if (!c->welcomed || c->asks) continue;
        c->bellWanted = true;
        if (!flush(*c)) c->dead = true;
    }
    dropMarked();
}

void ConsoleServer::runShellOn(int id, int signalFd) {
    Console* c = find(id);
    if (!c) return;
    c->shellDone = false;
    if (!commit(*c, FrameType::ShellRequest)) c->dead = true;
    while (!c->dead && !c->shellDone) {
        pollfd fds[2] = {{c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0},
                         {signalFd, POLLIN, 0}};
        // The shell runs as long as the sysop likes: one blocking wait, woken
        // by the console or a signal only.
        if (::poll(fds, signalFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !readFrom(*c)) c->dead = true;
        if (!c->dead && (fds[0].revents & POLLOUT) && !flush(*c)) c->dead = true;
    }
    dropMarked();
}

void ConsoleServer::finish() {
    if (finished_) return;
    ::close(timerFd_);
    timerFd_ = -1;
    timerSetFor_ = -1;
    publish();
    finished_ = true;
    for (const auto& c : consoles_) {
        // One try, never a wait: a console that misses the End sees the
        // socket close instead.
        if (c->welcomed) commit(*c, FrameType::End);
        ::close(c->fd);
    }
    consoles_.clear();
    removeSocketFile();
    ::close(listenFd_);
    listenFd_ = -1;
}

void ConsoleServer::removeSocketFile() {
    const int dirFd = emergencyDirFd;
    emergencyOwner = -1;
    emergencyDirFd = -1;
    if (dirFd < 0) return;
    removeIfOurs(dirFd, kSocketName, static_cast<dev_t>(socketDev_), static_cast<ino_t>(socketIno_));
    ::close(dirFd);
}

void emergencyConsoleRemove() {
    const int dirFd = emergencyDirFd;
    if (dirFd < 0 || emergencyOwner != ::getpid()) return;
    removeIfOurs(dirFd, ConsoleServer::kSocketName, emergencyDev, emergencyIno);
}

}  // namespace vantrell::platform
