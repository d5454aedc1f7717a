/*
 * Shows the screens of running doors in a browser and carries the keys typed there back to them.
 * One thread, in Bridge::run, polls the doors' sockets, turns what they send into JSON and stores
 * it in Hub; httplib's threads wait on Hub and stream changed nodes as server-sent events. Keys go
 * the other way: a POST queues them in Hub and writes an eventfd, which wakes the poll loop to
 * send them on. Bridge::start must run before the HTTP thread, and Hub::stopping must be set
 * before that thread is joined.
 */
#include "platform/web_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// cpp-httplib serves the page: small, packaged by Debian, and server-sent
// events are plain chunked HTTP, with no WebSocket framing to write. It
// blocks a thread per connection, so it runs on threads of its own; the
// doors stay on this process's one poll loop, and the two meet only in Hub
// below.
#include <httplib.h>

#include "model/console_protocol.hpp"
#include "model/web_page.hpp"
#include "model/web_view.hpp"
#include "platform/coarse_clock.hpp"
#include "platform/descriptor.hpp"
#include "platform/real_console_system.hpp"
#include "platform/signals.hpp"

namespace vantrell::platform {

namespace protocol = model::console;
namespace web = model::web;

namespace {

// Both the path attach connects to and the name directoriesChanged looks for in inotify events, so
// the two agree on which file means a door.
constexpr const char* kSocketName = "vantrell.sock";
// Counted before encoding: 32 bytes become 64 hex digits in the file and in the address.
constexpr std::size_t kSecretBytes = 32;
// The door binds its socket before it listens: a connection straight after
// the socket appeared may be refused. Tried again a few times, then left
// until the socket appears again.
constexpr int kRefusedRetries = 20;
// With kRefusedRetries this gives a door about one second to start listening: 20 tries, 50 ms
// apart.
constexpr int kRetryMillis = 50;
// Keys a door has not taken by then mean it stopped reading them.
constexpr std::size_t kMostUnsentBytes = 1 << 16;
// Every open page holds one of httplib's threads for its events; enough for
// several pages and their keys at once.
constexpr std::size_t kHttpThreads = 24;

// What the door loop and the page threads share: the latest JSON of every
// node with a count of its changes, and the keys the pages sent. A page
// thread keeps which count it sent last, so a page that reads slowly gets
// the newest screen of each node and never a queue of old ones.
struct Hub {
    // Guards json, version, keys and stopping. wake is set before the HTTP thread starts and only
    // read after that, so it needs no lock.
    std::mutex lock;
    std::condition_variable changed;
    // json and version run in parallel, indexed by the node's place in the directory list.
    // Bridge's constructor sizes both, and they keep that size.
    std::vector<std::string> json;
    std::vector<std::uint64_t> version;
    // Node index and the raw request body, in order of arrival. The index comes from the page and
    // is checked only in keysArrived.
    std::vector<std::pair<std::size_t, std::string>> keys;
    bool stopping = false;
    int wake = -1;  // an eventfd the door loop polls
};

// One watched directory and the connection, if there is one, to its door. A socket of -1 means not
// connected; the descriptor is closed by Bridge::disconnect, not by Node itself.
struct Node {
    std::string directory;
    int watch = -1;
    int socket = -1;
    protocol::FrameReader reader;
    // Encoded frames not yet accepted by the socket. flush erases what was sent from the front, so
    // a frame cut in the middle goes on where it stopped.
    std::string outbox;
    model::PcScreen screen;
    bool shown = false;  // a Screen arrived since the connection began
    int retries = 0;
    // A time on the coarseMillis clock, or -1 when no retry is due.
    std::int64_t retryAt = -1;
};

// High half first, in lower case: the byte 0xA7 gives "a7". secretIn accepts only these digits
// when it reads the file back.
std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// The secret file: kept when it is already ours, of mode 0600 and holds a
// secret, so that a bookmarked address keeps working; otherwise written anew
// from getrandom. nullopt (with the reason on standard error) when it cannot
// be had.
std::optional<std::string> secretIn(const std::string& path) {
    // O_CREAT makes a missing file empty, which then fails the length test below and gets a new
    // secret. O_NOFOLLOW refuses a symbolic link in the file's place.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        std::fprintf(stderr, "vantrell: the secret file %s cannot be opened: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    // Looked at through the open descriptor, so the answer holds for the very file that is read
    // and written below.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "vantrell: %s is not a file of this user's; it is left alone\n", path.c_str());
        return std::nullopt;
    }
    if ((info.st_mode & 0777) == 0600) {
        // One byte more than a secret, so a longer file shows itself: 64 digits and a newline read
        // as 65 bytes and are not taken for a secret.
        char old[2 * kSecretBytes + 1];
        const ssize_t got = ::pread(file.get(), old, sizeof old, 0);
        if (got == static_cast<ssize_t>(2 * kSecretBytes) &&
            std::all_of(old, old + got, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
            return std::string(old, static_cast<std::size_t>(got));
        }
    }
    unsigned char random[kSecretBytes];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        std::fprintf(stderr, "vantrell: no random bytes for the secret: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    const std::string secret = hexOf(random, sizeof random);
    // The order matters: the mode is narrowed before the secret goes in, and the old text is cut
    // off first, as a longer one would leave its tail behind the 64 new digits. The close is
    // checked too, since a write error may be reported only there.
    if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0 ||
        ::pwrite(file.get(), secret.data(), secret.size(), 0) != static_cast<ssize_t>(secret.size()) ||
        file.close() != 0) {
        std::fprintf(stderr, "vantrell: the secret cannot be written to %s: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    return secret;
}

// An empty XDG_RUNTIME_DIR counts as unset. When it is set, the file is the same whatever
// directories are given; otherwise it depends on which directory is named first.
std::string secretPath(const std::string& firstDirectory) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/vantrell-web.secret";
    }
    return firstDirectory + "/vantrell-web.secret";
}

// The door side, run by one thread: nodes_ is touched only there and needs no lock, while what the
// pages see goes through publish. nodes_ must not grow or shrink after the constructor, as a
// node's position is its index in Hub and on the page.
class Bridge {
public:
    Bridge(std::vector<std::string> directories, Hub& hub) : hub_(hub) {
        for (std::string& directory : directories) {
            nodes_.emplace_back();
            nodes_.back().directory = std::move(directory);
        }
        hub_.json.resize(nodes_.size());
        hub_.version.assign(nodes_.size(), 0);
    }
    ~Bridge() {
        for (Node& node : nodes_) disconnect(node);
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // False only when inotify itself cannot be had. A directory that cannot be watched is reported
    // and still tried once, since a door may already be listening in it.
    bool start() {
        inotify_ = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_.get() < 0) {
            std::fprintf(stderr, "vantrell: inotify: %s\n", std::strerror(errno));
            return false;
        }
        // The watch comes before the first attach: a socket created between the two then still
        // raises an event, where the other order would miss it. Publishing each node here means
        // the pages find JSON for all of them, connected or not.
        for (Node& node : nodes_) {
            node.watch =
                ::inotify_add_watch(inotify_.get(), node.directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
            if (node.watch < 0) {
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
        for (;;) {
            std::vector<pollfd> fds;
            // The first three places are fixed and the nodes follow, so node i is at fds[i + 3].
            fds.push_back({signalFd(), POLLIN, 0});
            fds.push_back({inotify_.get(), POLLIN, 0});
            fds.push_back({hub_.wake, POLLIN, 0});
            std::int64_t soonest = -1;
            for (const Node& node : nodes_) {
                // A node without a socket keeps its place with fd -1, which poll ignores. POLLOUT
                // is asked for only while something waits to be sent; a writable socket would
                // otherwise wake the loop without pause.
                const short events =
                    static_cast<short>(node.socket < 0 ? 0 : POLLIN | (node.outbox.empty() ? 0 : POLLOUT));
                fds.push_back({node.socket, events, 0});
                if (node.retryAt >= 0 && (soonest < 0 || node.retryAt < soonest)) soonest = node.retryAt;
            }
            // Sleeps until the nearest retry: one due in 30 ms gives 30, one overdue gives 0, and
            // none at all gives -1, which waits for ever.
            const int timeout =
                soonest < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, soonest - coarseMillis()));
            // After EINTR the revents are still the zeros set above, so the round goes on to the
            // signal check and any retry that is due.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;
            if (signalPending()) return takeTerminationSignal();
            if (fds[1].revents != 0) directoriesChanged();
            if (fds[2].revents != 0) keysArrived();
            for (std::size_t i = 0; i < nodes_.size(); ++i) {
                Node& node = nodes_[i];
                // The calls above may have closed or replaced this node's socket since the poll;
                // the comparison keeps an old result from being applied to a different descriptor.
                if (node.socket >= 0 && fds[i + 3].fd == node.socket && fds[i + 3].revents != 0) serve(node);
                if (node.retryAt >= 0 && coarseMillis() >= node.retryAt) {
                    node.retryAt = -1;
                    attach(node);
                    publish(node);
                }
            }
        }
    }

private:
    // Tries once to connect and, on success, starts the conversation afresh with a Hello. Does
    // nothing when already connected, so a retry left over from before is harmless. The caller
    // publishes the node afterwards.
    void attach(Node& node) {
        if (node.socket >= 0) return;
        int socket = -1;
        const auto connection = connectToDoor(node.directory + "/" + kSocketName, socket);
        using Outcome = runtime::ConsoleConnection::Outcome;
        // Retries are granted only by directoriesChanged. At start-up the count is 0, so a socket
        // file that no door listens on is tried once and then left.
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
        // A new reader drops a half-received frame of the last connection, which would garble the
        // first frame of this one.
        node.reader = protocol::FrameReader();
        node.outbox = protocol::encodeFrame(protocol::FrameType::Hello, protocol::encodeHello());
        node.shown = false;
        node.retries = 0;
        flush(node);
    }

    // Safe to call twice. It does not publish: until the caller does, the pages go on showing the
    // last screen.
    void disconnect(Node& node) {
        if (node.socket >= 0) ::close(node.socket);
        node.socket = -1;
        node.outbox.clear();
        node.shown = false;
    }

    // `node` must be an element of nodes_, since its index is worked out from its address. An
    // unchanged JSON leaves the count alone, so the pages are not woken for nothing.
    void publish(const Node& node) {
        const auto index = static_cast<std::size_t>(&node - nodes_.data());
        std::string json = web::nodeJson(index, node.directory, node.shown ? &node.screen : nullptr);
        const std::lock_guard<std::mutex> guard(hub_.lock);
        if (hub_.json[index] == json) return;
        hub_.json[index] = std::move(json);
        ++hub_.version[index];
        hub_.changed.notify_all();
    }

    // Sends as much as the socket takes; the rest waits for POLLOUT. It may disconnect the node,
    // so callers must look at node.socket again before using it.
    void flush(Node& node) {
        while (!node.outbox.empty()) {
            // MSG_NOSIGNAL turns a write to a door that has gone into an error, handled below,
            // instead of a SIGPIPE that would end the process.
            const ssize_t sent = ::send(node.socket, node.outbox.data(), node.outbox.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                disconnect(node);
                return;
            }
            node.outbox.erase(0, static_cast<std::size_t>(sent));
        }
        if (node.outbox.size() > kMostUnsentBytes) disconnect(node);
    }

    // Reads until the socket has no more, then publishes once, so several screens that arrived
    // together cost one JSON and one event. The loop ends on EAGAIN, which needs a non-blocking
    // socket.
    void serve(Node& node) {
        if (!node.outbox.empty()) flush(node);
        if (node.socket < 0) return publish(node);
        char buffer[16384];
        bool drew = false;
        for (;;) {
            const ssize_t got = ::recv(node.socket, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                disconnect(node);
                break;
            }
            node.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            // One recv may hold several frames or part of one. take may disconnect, and the frames
            // still in the reader are then left unread.
            while (node.socket >= 0) {
                const auto frame = node.reader.next();
                if (!frame) break;
                drew |= take(node, *frame);
            }
            if (node.socket >= 0 && node.reader.broken()) disconnect(node);
            if (node.socket < 0) break;
        }
        (void)drew;
        publish(node);
    }

    // One frame from the door; true when the screen changed.
    bool take(Node& node, const protocol::Frame& frame) {
        switch (frame.type) {
            case protocol::FrameType::Welcome:
                if (protocol::decodeWelcome(frame.payload) != protocol::kVersion) disconnect(node);
                return false;
            case protocol::FrameType::Screen:
                // The disconnect clears `shown`, so a screen that could not be decoded is never
                // published.
                if (!protocol::decodeScreen(frame.payload, node.screen)) {
                    disconnect(node);
                    return false;
                }
                node.shown = true;
                return true;
            case protocol::FrameType::ShellRequest:
                // Never asked for from here; should a door ask, the shell is
                // over at once.
                node.outbox += protocol::encodeFrame(protocol::FrameType::ShellDone);
                flush(node);
                return false;
            case protocol::FrameType::End:
            case protocol::FrameType::Refused: disconnect(node); return false;
            default: return false;
        }
    }

    void directoriesChanged() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::strcmp(event->name, kSocketName) != 0) continue;
                // No break after a match: a directory given twice has one watch descriptor for
                // both nodes, and each of them must connect.
                for (Node& node : nodes_) {
                    if (node.watch != event->wd || node.socket >= 0) continue;
                    node.retries = kRefusedRetries;
                    attach(node);
                    publish(node);
                }
            }
        }
    }

    void keysArrived() {
        std::uint64_t count = 0;
        // The eventfd is emptied before the keys are taken. A page that adds keys after the swap
        // writes to it afterwards and wakes the loop again; in the other order that wake-up could
        // be swallowed here.
        [[maybe_unused]] const ssize_t got = ::read(hub_.wake, &count, sizeof count);
        std::vector<std::pair<std::size_t, std::string>> keys;
        {
            const std::lock_guard<std::mutex> guard(hub_.lock);
            // The swap keeps the lock short: decoding and sending happen without it, so page
            // threads are not held up by a door.
            keys.swap(hub_.keys);
        }
        for (const auto& [index, typed] : keys) {
            if (index >= nodes_.size()) continue;
            Node& node = nodes_[index];
            // Keys for a node with no screen to show are dropped, not kept for the next
            // connection.
            if (node.socket < 0 || !node.shown) continue;
            for (const model::PcKey& key : web::keysFromPage(typed)) {
                node.outbox += protocol::encodeFrame(protocol::FrameType::Key, protocol::encodeKey(key));
            }
            flush(node);
            if (node.socket < 0) publish(node);
        }
    }

    Hub& hub_;
    std::vector<Node> nodes_;
    FileDescriptor inotify_{-1};
};

bool authorised(const httplib::Request& request, const std::string& secret) {
    return web::sameSecret(request.get_param_value("key"), secret);
}

// Registers the three routes, each of which checks the key first. The handlers keep references to
// `hub` and `secret`, so both must outlive the server.
void serveHttp(httplib::Server& server, Hub& hub, const std::string& secret) {
    server.Get("/", [&secret](const httplib::Request& request, httplib::Response& response) {
        if (!authorised(request, secret)) {
            response.status = 403;
            response.set_content("This page needs its key: ?key= and the text of the secret file.\n", "text/plain");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(web::pageHtml()), "text/html; charset=utf-8");
    });
    server.Get("/events", [&hub, &secret](const httplib::Request& request, httplib::Response& response) {
        if (!authorised(request, secret)) {
            response.status = 403;
            return;
        }
        response.set_header("Cache-Control", "no-store");
        // Belongs to one connection and lives as long as its provider, which httplib calls again
        // after each write.
        auto sent = std::make_shared<std::vector<std::uint64_t>>();
        response.set_chunked_content_provider("text/event-stream", [&hub, sent](std::size_t, httplib::DataSink& sink) {
            std::string events;
            {
                std::unique_lock<std::mutex> guard(hub.lock);
                // The all-ones start value differs from the counts, which begin at 0, so a new
                // page is sent every node at once. Later calls find the size right and change
                // nothing.
                sent->resize(hub.version.size(), ~std::uint64_t{0});
                auto fresh = [&] {
                    for (std::size_t i = 0; i < hub.version.size(); ++i) {
                        if ((*sent)[i] != hub.version[i]) return true;
                    }
                    return false;
                };
                // The condition is checked before sleeping, so a change made while the last events
                // were being written is sent without waiting for another.
                hub.changed.wait(guard, [&] { return hub.stopping || fresh(); });
                if (hub.stopping) return false;
                for (std::size_t i = 0; i < hub.version.size(); ++i) {
                    if ((*sent)[i] == hub.version[i]) continue;
                    (*sent)[i] = hub.version[i];
                    // The blank line ends the event. The JSON must hold no line break, as it would
                    // end the data field early.
                    events += "event: node\ndata: " + hub.json[i] + "\n\n";
                }
            }
            // Outside the lock: a page that stops reading holds only its own
            // thread, until httplib's write timeout drops it.
            return sink.write(events.data(), events.size());
        });
    });
    server.Post("/keys", [&hub, &secret](const httplib::Request& request, httplib::Response& response) {
        if (!authorised(request, secret)) {
            response.status = 403;
            return;
        }
        const std::string node = request.get_param_value("node");
        // Six digits at most, so std::stoul below can neither fail nor overflow: the largest value
        // is 999999.
        if (node.empty() || node.size() > 6 ||
            !std::all_of(node.begin(), node.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            request.body.size() > 4096) {
            response.status = 400;
            return;
        }
        {
            const std::lock_guard<std::mutex> guard(hub.lock);
            hub.keys.emplace_back(std::stoul(node), request.body);
        }
        const std::uint64_t one = 1;
        // Written after the keys are queued, so the loop finds them when it wakes. Several writes
        // before it reads add up to a single wake-up.
        [[maybe_unused]] const ssize_t wrote = ::write(hub.wake, &one, sizeof one);
        response.status = 204;
    });
}

int usage() {
    std::fprintf(stderr, "usage: vantrell WEB [--listen ADDR:PORT] DIR...\n");
    return 2;
}

}  // namespace

// Returns the exit status: 2 for wrong arguments, 1 when something cannot be set up or poll fails,
// otherwise one made from the signal that ended the run.
int runWeb(const std::vector<std::string>& words) {
    web::ListenAddress listen{"127.0.0.1", 8023};
    std::vector<std::string> directories;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--listen") {
            if (i + 1 >= words.size()) return usage();
            const auto address = web::parseListenAddress(words[++i]);
            if (!address) {
                std::fprintf(stderr, "vantrell: --listen wants ADDR:PORT, not %s\n", words[i].c_str());
                return 2;
            }
            listen = *address;
        } else {
            directories.push_back(words[i]);
        }
    }
    if (directories.empty()) return usage();
    installSignalHandlers();

    const std::string path = secretPath(directories.front());
    const std::optional<std::string> secret = secretIn(path);
    if (!secret) {
        // Without a secret the page would be anyone's who can reach the port.
        std::fprintf(stderr, "vantrell: without a secret file the page is not served%s\n",
                     web::isLoopback(listen.host) ? "" : " (and never on a non-loopback address)");
        return 1;
    }

    Hub hub;
    // Declared before `bridge` and `server`, and so closed after both are gone; hub.wake only
    // borrows the descriptor.
    FileDescriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    hub.wake = wake.get();
    Bridge bridge(directories, hub);
    if (wake.get() < 0 || !bridge.start()) return 1;

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    serveHttp(server, hub, *secret);
    // Bound here and not in the thread, so a port already in use is reported and returned as an
    // error. No return may come between starting the thread and joining it, as destroying a
    // joinable std::thread ends the program.
    if (!server.bind_to_port(listen.host.c_str(), listen.port)) {
        std::fprintf(stderr, "vantrell: cannot listen on %s:%d\n", listen.host.c_str(), listen.port);
        return 1;
    }
    std::fprintf(stderr, "vantrell: serving %zu node(s) on http://%s:%d/?key=... (the key is in %s)\n",
                 directories.size(), listen.host.c_str(), listen.port, path.c_str());
    std::thread http([&server] { server.listen_after_bind(); });

    const int signal = bridge.run();
    {
        // Must come before the stop and the join: an event thread asleep on `changed` would
        // otherwise not return, and the join would wait for it.
        const std::lock_guard<std::mutex> guard(hub.lock);
        hub.stopping = true;
        hub.changed.notify_all();
    }
    server.stop();
    http.join();
    // The shell's convention: SIGTERM, 15, gives 143. The 1 that run returns when poll fails is
    // passed on as it is.
    return signal > 1 ? 128 + signal : 1;
}

}  // namespace vantrell::platform
