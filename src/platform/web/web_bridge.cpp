#include "platform/web/web_bridge.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The page is served by a small HTTP/1.1 server of our own on the same poll
// loop as the doors: one thread, every connection a few hundred bytes of
// state, its limits checked on each byte that arrives. A page and its event
// stream cost no thread, a closed stream is seen at once, and nothing a
// client sends is read beyond the limits below.
#include "model/console_protocol.hpp"
#include "model/http_request.hpp"
#include "model/web_page.hpp"
#include "model/web_view.hpp"
#include "platform/base/coarse_clock.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/console/door_socket.hpp"
#include "platform/process/signals.hpp"

namespace vantrell::platform {

namespace protocol = model::console;
namespace web = model::web;
namespace http = model::http;

namespace {

constexpr const char* kSocketName = "vantrell.sock";
constexpr std::size_t kSecretBytes = 32;
// The door binds its socket before it listens: a connection straight after
// the socket appeared may be refused. Tried again a few times, then left
// until the socket appears again.
constexpr int kRefusedRetries = 20;
constexpr std::int64_t kRetryMillis = 50;
// A door that keeps ending the connection before it sends a screen is left
// until its socket appears again.
constexpr int kMostDrops = 5;
// Keys a door has not taken by then mean it stopped reading them.
constexpr std::size_t kMostUnsentBytes = 1 << 16;
// A page shows each node at most this often: a door that asks is asked for
// a screen at most this often, and once the doors' screens come back to
// back their sockets rest this long after each read, so that the screens of
// all the busy doors arrive together, in one wake-up.
constexpr std::int64_t kFrameMillis = 40;

// What a client may send: a request line and headers as a browser sends
// them fit in a few hundred bytes, a key list in fewer still.
constexpr std::size_t kMostHeadBytes = 8192;
constexpr std::size_t kMostBodyBytes = 4096;
// A request must be whole this long after its first byte (or after the
// connection, for its first request); a kept-alive connection may wait
// longer between requests.
constexpr std::int64_t kRequestMillis = 5000;
constexpr std::int64_t kIdleMillis = 60000;
// A client that takes nothing of its answer for this long is dropped.
constexpr std::int64_t kStalledWriteMillis = 5000;
// After an error answer: what the client still sends is read and thrown
// away for a moment, so that it sees the answer rather than a reset.
constexpr std::int64_t kDrainMillis = 1000;
constexpr std::size_t kMostDrainedBytes = 1 << 20;
// Connections at once; fewer when the descriptor limit is lower.
constexpr std::size_t kMostClients = 16384;
// When accept finds no descriptor or memory: the waiting connections stay
// in the kernel's queue for this long.
constexpr std::int64_t kAcceptPauseMillis = 100;

// Every watch has the same mask: a directory may be both one node's and
// another's parent.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Node {
    std::string directory;
    std::string parent;
    std::string base;
    int watch = -1;
    int parentWatch = -1;
    int socket = -1;
    protocol::FrameReader reader;
    std::string outbox;
    model::PcScreen screen;
    std::string payload;   // the screen as the door sent it last
    std::string arrived;   // the newest screen of this read, not yet taken
    bool shown = false;    // a Screen arrived since the connection began
    bool changed = false;  // the screen differs from the one last published
    bool coloursChanged = false;
    // Doors that speak the asking version send screens only while a page is
    // there to show them, at most as often as it can. A door of an older
    // build refuses that version and is spoken to in the first.
    bool welcomed = false;
    bool asking = false;
    int askedMillis = 0;  // the pace the door was asked for last; 0: none
    bool olderDoor = false;
    int retries = 0;
    std::int64_t retryAt = -1;
    int drops = 0;
    bool publishedShown = false;
    std::uint64_t version = 0;
    // The version whose colours are the node's now: a page sent it or a
    // later one is sent the screen without them.
    std::uint64_t coloursVersion = 0;
    // The page's JSON with and without the colours, each made once a stream
    // needs it of this version.
    std::string json;
    std::uint64_t jsonVersion = 0;
    std::string shortJson;
    std::uint64_t shortJsonVersion = 0;
};

struct Client {
    explicit Client(int fd) : socket(fd) {}
    enum class State { Head, Body, Stream, Draining };
    FileDescriptor socket;
    State state = State::Head;
    std::string in;
    std::string out;        // not empty while any of it is unsent
    std::size_t outAt = 0;  // how much of it was sent
    http::RequestHead request;
    std::int64_t deadline = -1;
    std::int64_t lastWrite = 0;
    bool closeAfter = false;
    bool gone = false;
    std::size_t drained = 0;
    std::vector<std::uint64_t> sent;  // the version of each node a stream was sent last
    std::uint64_t seen = 0;           // the count of changes when it was sent them
};

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

bool isSecretText(const char* text, std::size_t size) {
    return size == 2 * kSecretBytes &&
           std::all_of(text, text + size, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Without a secret the page would be anyone's who can reach the port.
constexpr const char* kNotServed = "; without it the page is not served";

// A link is never followed, as with every file the door writes: it could
// hand the key to whoever can read where it points.
bool refusedAsLink(const std::string& path, const char* then) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    std::fprintf(stderr, "vantrell: the secret file %s is a symbolic link; it is refused: remove the link%s\n",
                 path.c_str(), then);
    return true;
}

// The secret file: kept when it is already ours, of mode 0600 and holds a
// secret, so that a bookmarked address keeps working; otherwise written anew
// from getrandom. nullopt (with the reason on standard error) when it cannot
// be had.
std::optional<std::string> secretIn(const std::string& path) {
    if (refusedAsLink(path, kNotServed)) return std::nullopt;
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (file.get() < 0 && errno == ELOOP) {
        refusedAsLink(path, kNotServed);
        return std::nullopt;
    }
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        std::fprintf(stderr, "vantrell: the secret file %s cannot be opened: %s%s\n", path.c_str(),
                     std::strerror(errno), kNotServed);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "vantrell: %s is not a file of this user's; it is left alone%s\n", path.c_str(),
                     kNotServed);
        return std::nullopt;
    }
    if ((info.st_mode & 0777) == 0600) {
        char old[2 * kSecretBytes + 1];
        const ssize_t got = ::pread(file.get(), old, sizeof old, 0);
        if (got > 0 && isSecretText(old, static_cast<std::size_t>(got))) {
            return std::string(old, static_cast<std::size_t>(got));
        }
    }
    unsigned char random[kSecretBytes];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        std::fprintf(stderr, "vantrell: no random bytes for the secret: %s%s\n", std::strerror(errno), kNotServed);
        return std::nullopt;
    }
    const std::string secret = hexOf(random, sizeof random);
    if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0 ||
        ::pwrite(file.get(), secret.data(), secret.size(), 0) != static_cast<ssize_t>(secret.size()) ||
        file.close() != 0) {
        std::fprintf(stderr, "vantrell: the secret cannot be written to %s: %s%s\n", path.c_str(), std::strerror(errno),
                     kNotServed);
        return std::nullopt;
    }
    return secret;
}

// The secret as a running server keeps it, read only: for --url.
std::optional<std::string> existingSecret(const std::string& path) {
    if (refusedAsLink(path, "")) return std::nullopt;
    // Not blocking: a FIFO put in the secret's place must not hold --url.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        std::fprintf(stderr, "vantrell: the secret file %s cannot be read (%s); start vantrell WEB first\n",
                     path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    char text[2 * kSecretBytes + 1];
    const ssize_t got = S_ISREG(info.st_mode) ? ::pread(file.get(), text, sizeof text, 0) : -1;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0600 || got <= 0 ||
        !isSecretText(text, static_cast<std::size_t>(got))) {
        std::fprintf(stderr, "vantrell: %s holds no secret of this user's; start vantrell WEB first\n", path.c_str());
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(got));
}

std::string secretPath(const std::string& firstDirectory) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/vantrell-web.secret";
    }
    return firstDirectory + "/vantrell-web.secret";
}

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        default: return "Error";
    }
}

std::string answer(int status, std::string_view type, std::string_view body, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    if (status != 204) {
        out += "Content-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "Cache-Control: no-store\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// "/a/b/" as "/a" and "b"; "b" as "." and "b".
std::pair<std::string, std::string> parentAndBase(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

class Server {
public:
    Server(std::vector<std::string> directories, std::string secret, FileDescriptor listening, std::size_t mostClients)
        : secret_(std::move(secret)), listen_(std::move(listening)), mostClients_(mostClients) {
        for (std::string& directory : directories) {
            nodes_.emplace_back();
            Node& node = nodes_.back();
            std::tie(node.parent, node.base) = parentAndBase(directory);
            node.directory = std::move(directory);
        }
    }
    ~Server() {
        for (Node& node : nodes_) disconnect(node, false);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start() {
        inotify_ = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_.get() < 0) {
            std::fprintf(stderr, "vantrell: inotify: %s\n", std::strerror(errno));
            return false;
        }
        for (Node& node : nodes_) {
            watch(node);
            if (node.watch < 0 && node.parentWatch < 0) {
                std::fprintf(stderr, "vantrell: %s cannot be watched (%s); it stays idle\n", node.directory.c_str(),
                             std::strerror(errno));
            }
            attach(node);
            publish(node);
        }
        return true;
    }

    // Until a termination signal: its number.
    int run() {
        std::vector<pollfd> fds;
        for (;;) {
            const std::int64_t now = coarseMillis();
            fds.clear();
            fds.push_back({signalFd(), POLLIN, 0});
            fds.push_back({inotify_.get(), POLLIN, 0});
            const bool accepting = clients_.size() < mostClients_ && now >= acceptPausedUntil_;
            fds.push_back({accepting ? listen_.get() : -1, POLLIN, 0});
            std::int64_t soonest = accepting || clients_.size() >= mostClients_ ? -1 : acceptPausedUntil_;
            const auto sooner = [&soonest](std::int64_t at) {
                if (at >= 0 && (soonest < 0 || at < soonest)) soonest = at;
            };
            // A resting socket is left out of the wait altogether: a door
            // that hung up meanwhile would wake every poll.
            const bool resting = now < restUntil_;
            if (resting) sooner(restUntil_);
            for (const Node& node : nodes_) {
                const bool out = !node.outbox.empty();
                const short events =
                    static_cast<short>(node.socket < 0 ? 0 : (resting ? 0 : POLLIN) | (out ? POLLOUT : 0));
                fds.push_back({resting && !out ? -1 : node.socket, events, 0});
                sooner(node.retryAt);
            }
            const std::size_t polled = clients_.size();
            for (const auto& client : clients_) {
                short events = client->out.empty() ? 0 : POLLOUT;
                // One request at a time: the next is read once this one's answer is out.
                if (client->state != Client::State::Head && client->state != Client::State::Body) events |= POLLIN;
                if (client->out.empty()) events |= POLLIN;
                fds.push_back({client->socket.get(), events, 0});
                sooner(client->deadline);
                if (!client->out.empty()) sooner(client->lastWrite + kStalledWriteMillis);
            }
            const int timeout = soonest < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, soonest - now) + 1);
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;
            if (signalPending()) return takeTerminationSignal();
            if (fds[1].revents != 0) directoriesChanged();
            if (fds[2].revents != 0) acceptClients();
            screensRead_ = false;
            for (std::size_t i = 0; i < nodes_.size(); ++i) {
                Node& node = nodes_[i];
                if (node.socket >= 0 && fds[i + 3].fd == node.socket && fds[i + 3].revents != 0) serve(node);
                if (node.retryAt >= 0 && coarseMillis() >= node.retryAt) {
                    node.retryAt = -1;
                    attach(node);
                    publish(node);
                }
            }
            const std::size_t first = 3 + nodes_.size();
            for (std::size_t i = 0; i < polled; ++i) {
                Client& client = *clients_[i];
                const short revents = fds[first + i].revents;
                if (revents & POLLOUT) flush(client);
                if (!client.gone && (revents & (POLLIN | POLLHUP | POLLERR))) readFrom(client);
                expire(client);
            }
            std::erase_if(clients_, [](const std::unique_ptr<Client>& client) { return client->gone; });
            if (changes_ != pushed_) {
                pushed_ = changes_;
                for (const auto& client : clients_) {
                    if (client->state == Client::State::Stream && client->out.empty()) feed(*client);
                }
            }
            if (screensRead_) {
                // The first screen after a quiet while is no reason to rest:
                // its door may be half way through a change (a status bar
                // redrawn) whose end follows at once.
                const std::int64_t at = coarseMillis();
                if (at - lastScreensAt_ <= 2 * kFrameMillis) restUntil_ = at + kFrameMillis;
                lastScreensAt_ = at;
            }
            askForScreens();
        }
    }

private:
    // ---- the doors ----

    void watch(Node& node) {
        node.watch = ::inotify_add_watch(inotify_.get(), node.directory.c_str(), kWatchMask);
        // The parent tells when the directory is made, re-made or renamed into place.
        if (node.parentWatch < 0)
            node.parentWatch = ::inotify_add_watch(inotify_.get(), node.parent.c_str(), kWatchMask);
    }

    void attach(Node& node) {
        if (node.socket >= 0) return;
        int socket = -1;
        const auto connection = connectToDoor(node.directory + "/" + kSocketName, socket);
        using Outcome = runtime::ConsoleConnection::Outcome;
        if (connection.outcome == Outcome::NobodyListening && node.retries > 0) {
            --node.retries;
            node.retryAt = coarseMillis() + kRetryMillis;
            return;
        }
        if (connection.outcome == Outcome::NotItsOwner || connection.outcome == Outcome::Denied) {
            std::fprintf(stderr, "vantrell: the door in %s is not watched: %s\n", node.directory.c_str(),
                         connection.detail.empty() ? "it belongs to another user" : connection.detail.c_str());
        }
        if (connection.outcome != Outcome::Connected) return;
        node.socket = socket;
        node.reader = protocol::FrameReader();
        node.outbox = protocol::encodeFrame(
            protocol::FrameType::Hello,
            protocol::encodeHello(node.olderDoor ? protocol::kVersion : protocol::kAskingVersion));
        node.shown = false;
        node.welcomed = node.asking = false;
        node.askedMillis = 0;
        node.arrived.clear();
        node.retries = 0;
        node.retryAt = -1;
        flush(node);
    }

    // `again`: the door may still be there (it dropped this connection, as
    // it drops a console that stalled), so it is asked again shortly.
    void disconnect(Node& node, bool again) {
        if (node.socket >= 0) ::close(node.socket);
        node.socket = -1;
        node.outbox.clear();
        node.arrived.clear();
        node.welcomed = node.asking = false;
        node.askedMillis = 0;
        if (again) {
            node.drops = node.shown ? 0 : node.drops + 1;
            if (node.drops <= kMostDrops) {
                node.retries = kRefusedRetries;
                node.retryAt = coarseMillis() + kRetryMillis;
            }
        }
        node.shown = false;
    }

    // A new version of the node for the pages when it went idle, came
    // back, or its screen changed; its JSON is made only when a page needs it.
    void publish(Node& node) {
        if (node.version != 0 && node.publishedShown == node.shown && !(node.shown && node.changed)) return;
        ++node.version;
        if (node.coloursChanged || node.publishedShown != node.shown) node.coloursVersion = node.version;
        node.publishedShown = node.shown;
        node.changed = node.coloursChanged = false;
        ++changes_;
    }

    // The JSON for a stream that was sent version `had` of the node.
    const std::string& jsonOf(Node& node, std::uint64_t had) {
        const bool colours = !node.shown || had == 0 || had < node.coloursVersion;
        std::string& json = colours ? node.json : node.shortJson;
        std::uint64_t& version = colours ? node.jsonVersion : node.shortJsonVersion;
        if (version != node.version) {
            const auto index = static_cast<std::size_t>(&node - nodes_.data());
            json = web::nodeJson(index, node.directory, node.shown ? &node.screen : nullptr, colours);
            version = node.version;
        }
        return json;
    }

    // Of several screens in one read only the newest is decoded; one that
    // shows what the last one showed changes nothing.
    void takeArrivedScreen(Node& node) {
        if (node.arrived.empty() || node.socket < 0) return;
        if (!node.shown || node.arrived != node.payload) {
            if (!protocol::decodeScreen(node.arrived, node.screen)) return disconnect(node, false);
            constexpr std::size_t kCells = protocol::kScreenPayloadSize / 2;
            node.coloursChanged = node.coloursChanged || !node.shown ||
                                  node.arrived.compare(kCells, kCells, node.payload, kCells, kCells) != 0;
            node.payload.swap(node.arrived);
            node.changed = true;
        }
        node.arrived.clear();
        node.shown = true;
        node.drops = 0;
    }

    // While a page is open each door that asks is asked for a screen each
    // frame of the page; when the last one closes, for none. Only a change
    // is sent.
    void askForScreens() {
        const bool watched = std::any_of(clients_.begin(), clients_.end(), [](const auto& client) {
            return client->state == Client::State::Stream && !client->gone;
        });
        const int millis = watched ? static_cast<int>(kFrameMillis) : 0;
        if (millis == askedMillis_) return;
        askedMillis_ = millis;
        for (Node& node : nodes_) askAtPace(node);
    }

    void askAtPace(Node& node) {
        if (node.socket < 0 || !node.asking || node.askedMillis == askedMillis_) return;
        node.askedMillis = askedMillis_;
        node.outbox += protocol::encodeFrame(protocol::FrameType::Ask,
                                             protocol::encodeAsk(static_cast<std::uint16_t>(askedMillis_)));
        flush(node);
    }

    void flush(Node& node) {
        while (!node.outbox.empty()) {
            const ssize_t sent = ::send(node.socket, node.outbox.data(), node.outbox.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                disconnect(node, true);
                return;
            }
            node.outbox.erase(0, static_cast<std::size_t>(sent));
        }
        if (node.outbox.size() > kMostUnsentBytes) disconnect(node, true);
    }

    void serve(Node& node) {
        if (!node.outbox.empty()) flush(node);
        if (node.socket < 0) return publish(node);
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(node.socket, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                disconnect(node, true);
                break;
            }
            node.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            while (node.socket >= 0) {
                auto frame = node.reader.next();
                if (!frame) break;
                take(node, *frame);
            }
            if (node.socket >= 0 && node.reader.broken()) disconnect(node, false);
            if (node.socket < 0) break;
            // Less than asked for: the socket is most likely empty, and the
            // next poll tells for sure, without a read that finds nothing.
            if (static_cast<std::size_t>(got) < sizeof buffer) break;
        }
        takeArrivedScreen(node);
        publish(node);
    }

    void take(Node& node, protocol::Frame& frame) {
        switch (frame.type) {
            case protocol::FrameType::Welcome: {
                const auto version = protocol::decodeWelcome(frame.payload);
                // A door that answers in the first version sends every change.
                if (version != protocol::kVersion && version != protocol::kAskingVersion) {
                    return disconnect(node, false);
                }
                node.welcomed = true;
                node.asking = version == protocol::kAskingVersion;
                askAtPace(node);
                return;
            }
            case protocol::FrameType::Screen:
                if (frame.payload.size() != protocol::kScreenPayloadSize) return disconnect(node, false);
                node.arrived = std::move(frame.payload);
                screensRead_ = true;
                return;
            case protocol::FrameType::ShellRequest:
                // Never asked for from here; should a door ask, the shell is
                // over at once.
                node.outbox += protocol::encodeFrame(protocol::FrameType::ShellDone);
                flush(node);
                return;
            case protocol::FrameType::Refused:
                // A door older than the asking version refuses it before a
                // Welcome: it is asked again in the first.
                if (!node.welcomed && !node.olderDoor) {
                    node.olderDoor = true;
                    node.drops = 0;
                    disconnect(node, true);
                    return;
                }
                disconnect(node, false);
                return;
            case protocol::FrameType::End: disconnect(node, false); return;
            default: return;
        }
    }

    // The node's socket appeared (again): a new door, whether or not the
    // last one's connection has ended yet.
    void socketAppeared(Node& node) {
        node.drops = 0;
        node.olderDoor = false;
        if (node.socket >= 0) disconnect(node, false);
        node.retries = kRefusedRetries;
        attach(node);
        publish(node);
    }

    void directoriesChanged() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events were lost: look at every directory afresh.
                    for (Node& node : nodes_) {
                        watch(node);
                        node.retries = kRefusedRetries;
                        attach(node);
                        publish(node);
                    }
                    continue;
                }
                const bool arrived = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->len > 0;
                const bool ended = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
                // A directory renamed away keeps its watch; what happens in
                // it no longer concerns the node of that name.
                if (event->mask & IN_MOVE_SELF) ::inotify_rm_watch(inotify_.get(), event->wd);
                for (Node& node : nodes_) {
                    if (event->wd == node.watch) {
                        if (ended) node.watch = -1;
                        if (arrived && std::strcmp(event->name, kSocketName) == 0) socketAppeared(node);
                    }
                    if (event->wd == node.parentWatch) {
                        if (ended) node.parentWatch = -1;
                        if (arrived && node.base == event->name) {
                            watch(node);
                            if (node.socket < 0) socketAppeared(node);
                        }
                    }
                }
            }
        }
    }

    void sendKeys(std::size_t index, std::string_view typed) {
        if (index >= nodes_.size()) return;
        Node& node = nodes_[index];
        if (node.socket < 0 || !node.shown) return;
        for (const model::PcKey& key : web::keysFromPage(typed)) {
            node.outbox += protocol::encodeFrame(protocol::FrameType::Key, protocol::encodeKey(key));
        }
        flush(node);
        if (node.socket < 0) publish(node);
    }

    // ---- the pages ----

    void acceptClients() {
        while (clients_.size() < mostClients_) {
            const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
                    if (!warnedAccept_) {
                        std::fprintf(stderr, "vantrell: WEB: a page waits: %s\n", std::strerror(errno));
                        warnedAccept_ = true;
                    }
                    acceptPausedUntil_ = coarseMillis() + kAcceptPauseMillis;
                }
                return;
            }
            auto client = std::make_unique<Client>(fd);
            client->deadline = coarseMillis() + kRequestMillis;
            clients_.push_back(std::move(client));
        }
    }

    void queue(Client& client, std::string_view bytes) {
        if (client.out.empty()) client.lastWrite = coarseMillis();
        client.out += bytes;
    }

    // An answer after which the connection ends; what follows is not read.
    void refuse(Client& client, int status, std::string_view text) {
        client.in.clear();
        client.in.shrink_to_fit();
        client.closeAfter = true;
        client.deadline = -1;
        queue(client, answer(status, "text/plain; charset=utf-8", text, false));
        flush(client);
    }

    void flush(Client& client) {
        // What was sent is counted, not cut off the front: a stream's
        // buffer may hold megabytes that go out a little at a time.
        while (client.outAt < client.out.size()) {
            const ssize_t sent = ::send(client.socket.get(), client.out.data() + client.outAt,
                                        client.out.size() - client.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                client.gone = true;
                return;
            }
            client.outAt += static_cast<std::size_t>(sent);
            client.lastWrite = coarseMillis();
        }
        client.out.clear();
        client.outAt = 0;
        if (client.state != Client::State::Stream) client.out.shrink_to_fit();
        if (client.closeAfter) {
            ::shutdown(client.socket.get(), SHUT_WR);
            client.state = Client::State::Draining;
            client.deadline = coarseMillis() + kDrainMillis;
        } else if (client.state == Client::State::Stream) {
            feed(client);
        } else {
            handle(client);
        }
    }

    void readFrom(Client& client) {
        char buffer[4096];
        for (;;) {
            std::size_t room = sizeof buffer;
            if (client.state == Client::State::Head) {
                room = std::min(room, kMostHeadBytes - std::min(kMostHeadBytes, client.in.size()));
            } else if (client.state == Client::State::Body) {
                room = std::min(room, client.request.contentLength - client.in.size());
            }
            // A request waits while its answer is out; a stream's or a
            // drained client's bytes are read and dropped at once, or they
            // would wake every poll.
            const bool request = client.state == Client::State::Head || client.state == Client::State::Body;
            if (room == 0 || (request && !client.out.empty())) return handle(client);
            const ssize_t got = ::recv(client.socket.get(), buffer, room, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return handle(client);
            if (got <= 0) {
                client.gone = true;
                return;
            }
            const auto size = static_cast<std::size_t>(got);
            switch (client.state) {
                case Client::State::Stream: break;  // a page sends nothing on its stream
                case Client::State::Draining:
                    client.drained += size;
                    if (client.drained > kMostDrainedBytes) client.gone = true;
                    break;
                case Client::State::Head:
                    if (client.in.empty()) {
                        client.deadline = std::min(client.deadline, coarseMillis() + kRequestMillis);
                    }
                    [[fallthrough]];
                case Client::State::Body: client.in.append(buffer, size); break;
            }
            if (client.gone) return;
        }
    }

    // Takes the request whose bytes have arrived, as far as they go.
    void handle(Client& client) {
        while (!client.gone && client.out.empty()) {
            if (client.state == Client::State::Head) {
                const std::size_t end = client.in.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (client.in.size() >= kMostHeadBytes) {
                        refuse(client, 431, "The request's headers are too long.\n");
                    }
                    return;
                }
                const auto request = http::parseRequestHead(std::string_view(client.in).substr(0, end));
                client.in.erase(0, end + 4);
                if (!request) return refuse(client, 400, "A malformed request.\n");
                // The key first: without it nothing more of the request is read.
                if (!web::sameSecret(http::queryValue(request->query, "key"), secret_)) {
                    return refuse(client, 403, "This page needs its key: ?key= and the text of the secret file.\n");
                }
                if (request->hasTransferEncoding) return refuse(client, 501, "Only a body of a stated length.\n");
                if (request->contentLength > kMostBodyBytes) return refuse(client, 413, "The body is too long.\n");
                client.request = *request;
                client.state = Client::State::Body;
            }
            if (client.state != Client::State::Body) return;
            if (client.in.size() < client.request.contentLength) return;
            const std::string body = client.in.substr(0, client.request.contentLength);
            client.in.erase(0, client.request.contentLength);
            respond(client, body);
        }
    }

    void respond(Client& client, const std::string& body) {
        const http::RequestHead& request = client.request;
        const bool keepAlive = request.keepAlive;
        client.state = Client::State::Head;
        client.closeAfter = !keepAlive;
        const std::int64_t now = coarseMillis();
        client.deadline = now + (client.in.empty() ? kIdleMillis : kRequestMillis);
        if (request.path == "/" && request.method == "GET") {
            queue(client, answer(200, "text/html; charset=utf-8", web::pageHtml(), keepAlive));
        } else if (request.path == "/events" && request.method == "GET") {
            client.state = Client::State::Stream;
            client.deadline = -1;
            client.closeAfter = false;
            std::string().swap(client.in);
            client.sent.assign(nodes_.size(), 0);
            queue(client,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                  "Connection: close\r\n\r\n");
            addEvents(client);
        } else if (request.path == "/keys" && request.method == "POST") {
            const std::string node = http::queryValue(request.query, "node");
            if (node.empty() || node.size() > 6 ||
                !std::all_of(node.begin(), node.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return refuse(client, 400, "Keys need node=N.\n");
            }
            sendKeys(std::stoul(node), body);
            queue(client, answer(204, "", "", keepAlive));
        } else if (request.path == "/" || request.path == "/events" || request.path == "/keys") {
            return refuse(client, 405, "Not with this method.\n");
        } else {
            return refuse(client, 404, "Nothing here.\n");
        }
        flush(client);
    }

    // Straight into the stream's buffer, which keeps its room: the events of
    // many busy nodes are large, and a buffer made anew each time would be
    // mapped and faulted in anew each time.
    void addEvents(Client& client) {
        if (client.out.empty()) client.lastWrite = coarseMillis();
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (client.sent[i] == nodes_[i].version) continue;
            client.out += "event: node\ndata: ";
            client.out += jsonOf(nodes_[i], client.sent[i]);
            client.out += "\n\n";
            client.sent[i] = nodes_[i].version;
        }
        client.seen = changes_;
    }

    // A stream that took all it was sent is sent the newest screen of each
    // node that changed since: never a queue of old ones.
    void feed(Client& client) {
        if (client.seen == changes_) return;
        addEvents(client);
        if (!client.out.empty()) flush(client);
    }

    void expire(Client& client) {
        if (client.gone) return;
        const std::int64_t now = coarseMillis();
        if (client.deadline >= 0 && now >= client.deadline) client.gone = true;
        if (!client.out.empty() && now >= client.lastWrite + kStalledWriteMillis) client.gone = true;
    }

    std::string secret_;
    FileDescriptor listen_;
    std::size_t mostClients_;
    std::vector<Node> nodes_;
    std::vector<std::unique_ptr<Client>> clients_;
    FileDescriptor inotify_{-1};
    std::uint64_t changes_ = 0;
    std::uint64_t pushed_ = 0;
    std::int64_t restUntil_ = -1;
    int askedMillis_ = 0;  // the pace the doors are asked for now
    std::int64_t lastScreensAt_ = -1000;
    bool screensRead_ = false;
    std::int64_t acceptPausedUntil_ = 0;
    bool warnedAccept_ = false;
};

// The listening socket, or nullopt with the reason on standard error. No
// SO_REUSEPORT: a port another process listens on is refused, not shared.
std::optional<FileDescriptor> listenOn(const web::ListenAddress& listen) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(listen.port);
    if (const int failed = ::getaddrinfo(listen.host.c_str(), port.c_str(), &hints, &found); failed != 0) {
        std::fprintf(stderr, "vantrell: cannot listen on %s:%d: %s\n", listen.host.c_str(), listen.port,
                     ::gai_strerror(failed));
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
    FileDescriptor socket(::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int one = 1;
    // SO_REUSEADDR lets a restart bind while old connections linger in
    // TIME_WAIT; Linux still refuses it while another socket listens there.
    if (socket.get() < 0 || ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(socket.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
        if (errno == EADDRINUSE) {
            std::fprintf(stderr,
                         "vantrell: %s:%d is in use by another process (another vantrell WEB?); stop it or give "
                         "--listen another port\n",
                         listen.host.c_str(), listen.port);
        } else {
            std::fprintf(stderr, "vantrell: cannot listen on %s:%d: %s\n", listen.host.c_str(), listen.port,
                         std::strerror(errno));
        }
        return std::nullopt;
    }
    return socket;
}

// The descriptor limit raised to its hard limit, so that many pages fit
// under a default `ulimit -n`; what it is now.
std::size_t raisedDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? kMostClients * 2 : static_cast<std::size_t>(limit.rlim_cur);
}

// How to write the address for a browser on this machine.
std::string hostForUrl(const std::string& host) {
    if (host == "0.0.0.0") return "127.0.0.1";
    if (host == "::") return "[::1]";
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

int usage() {
    std::fprintf(
        stderr,
        "usage: vantrell WEB [--listen ADDR:PORT] DIR...\n       vantrell WEB --url [--listen ADDR:PORT] DIR...\n");
    return 2;
}

// `--url`: the page's address with its key, printed only to a terminal of
// the secret's owner, so that it ends up in no log and no pipe.
int printUrl(const web::ListenAddress& listen, const std::string& path) {
    struct stat terminal {};
    if (!::isatty(STDOUT_FILENO) || ::fstat(STDOUT_FILENO, &terminal) != 0 || terminal.st_uid != ::geteuid()) {
        std::fprintf(stderr,
                     "vantrell: --url prints the page's key only to a terminal of your own; standard output is not "
                     "one (the key is in %s)\n",
                     path.c_str());
        return 1;
    }
    const std::optional<std::string> secret = existingSecret(path);
    if (!secret) return 1;
    std::printf("http://%s:%d/?key=%s\n", hostForUrl(listen.host).c_str(), listen.port, secret->c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int serveWeb(const std::vector<std::string>& words) {
    web::ListenAddress listen{"127.0.0.1", 8023};
    std::vector<std::string> directories;
    bool url = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--listen") {
            if (i + 1 >= words.size()) return usage();
            const auto address = web::parseListenAddress(words[++i]);
            if (!address) {
                std::fprintf(stderr, "vantrell: --listen wants ADDR:PORT, not %s\n", words[i].c_str());
                return 2;
            }
            listen = *address;
        } else if (words[i] == "--url") {
            url = true;
        } else {
            directories.push_back(words[i]);
        }
    }
    if (directories.empty()) return usage();
    const std::string path = secretPath(directories.front());
    if (url) return printUrl(listen, path);
    installSignalHandlers();
    const std::size_t descriptors = raisedDescriptorLimit();

    const std::optional<std::string> secret = secretIn(path);
    if (!secret) return 1;
    std::optional<FileDescriptor> listening = listenOn(listen);
    if (!listening) return 1;
    // Room for the doors' sockets, the watches and the standard ones.
    const std::size_t reserved = 2 * directories.size() + 32;
    const std::size_t mostClients =
        std::clamp<std::size_t>(descriptors > reserved ? descriptors - reserved : 0, 8, kMostClients);
    Server server(directories, *secret, std::move(*listening), mostClients);
    if (!server.start()) return 1;
    std::fprintf(stderr, "vantrell: serving %zu node(s) on http://%s:%d/?key=... (the key is in %s)\n",
                 directories.size(), hostForUrl(listen.host).c_str(), listen.port, path.c_str());
    if (!web::isLoopback(listen.host)) {
        std::fprintf(stderr,
                     "vantrell: the page is plain HTTP: on %s anyone on the way can read its key and screens. Keep "
                     "it on 127.0.0.1 and reach it over ssh instead: ssh -L %d:127.0.0.1:%d THIS-HOST, then open "
                     "http://127.0.0.1:%d/ with the key\n",
                     listen.host.c_str(), listen.port, listen.port, listen.port);
    }
    const int signal = server.run();
    return signal > 1 ? 128 + signal : 1;
}

}  // namespace

int runWeb(const std::vector<std::string>& words) {
    // Nothing here is left half done by an exception: every descriptor and
    // buffer has its owner, so a one-line reason and status 1 is a clean end.
    try {
        return serveWeb(words);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vantrell: WEB: out of memory; it stops\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrell: WEB: %s; it stops\n", error.what());
    }
    return 1;
}

}  // namespace vantrell::platform
