/*
 * Plays a telnet client over a TCP socket, with libtelnet doing the protocol. Received bytes go
 * from pump() into telnet_recv(), which calls onEvent() back before it returns; there they become
 * user data, negotiation records or replies written to the socket. Outgoing data and negotiation
 * take the same way out through the send event, while sendRaw() goes round libtelnet. Nothing is
 * read in the background, so a test must keep calling pump() or waitUntil() for data to arrive and
 * offers to be answered.
 */
#include "support/telnet_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vantrell::testing {

namespace {

// Each entry holds the option, what the client does itself, and what it lets the server do. For
// echo that is WONT and DO: the server may echo, the client will not. The entry with -1 ends the
// table for libtelnet.
constexpr telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},     {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT}, {-1, 0, 0},
};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

void writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd entry{fd, POLLOUT, 0};
                ::poll(&entry, 1, 100);
                continue;
            }
            return;  // the server went; what it missed is the test's to notice
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string commandName(telnet_event_type_t type) {
    switch (type) {
        case TELNET_EV_WILL: return "WILL";
        case TELNET_EV_WONT: return "WONT";
        case TELNET_EV_DO: return "DO";
        case TELNET_EV_DONT: return "DONT";
        default: return "?";
    }
}

}  // namespace

std::pair<int, int> loopbackTcpPair(bool inheritable) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left 0, so the kernel picks a free one at bind; getsockname then puts it into
    // `address` for the connect below.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("a loopback listener");
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can do both ends, because the kernel completes the connection into the listener's
    // backlog before accept is called.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connecting to the loopback listener");
    }
    // An accepted socket doesn't take over the listener's close-on-exec flag, so it is chosen
    // here.
    const int server = ::accept4(listener, nullptr, nullptr, inheritable ? 0 : SOCK_CLOEXEC);
    ::close(listener);
    if (server < 0) fail("accepting the loopback connection");
    return {client, server};
}

TelnetClient::TelnetClient(int fd) : fd_(fd) {
    telnet_ = ::telnet_init(kClientOptions, &TelnetClient::onEvent, 0, this);
    if (!telnet_) fail("telnet_init");
}

TelnetClient::~TelnetClient() {
    ::telnet_free(telnet_);
    if (fd_ >= 0) ::close(fd_);
}

void TelnetClient::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto& client = *static_cast<TelnetClient*>(self);
    switch (event->type) {
        case TELNET_EV_DATA: client.data_.append(event->data.buffer, event->data.size); break;
        // libtelnet does no I/O of its own: without this write, neither its replies nor send()
        // would reach the server.
        case TELNET_EV_SEND: writeAll(client.fd_, event->data.buffer, event->data.size); break;
        case TELNET_EV_WILL:
        case TELNET_EV_WONT:
        case TELNET_EV_DO:
        case TELNET_EV_DONT:
            client.negotiation_.push_back(commandName(event->type) + " " + std::to_string(event->neg.telopt));
            break;
        default: break;
    }
}

bool TelnetClient::pump(int millis) {
    if (fd_ < 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    // True here means only that the connection isn't known to have ended, not that something came.
    if (::poll(&entry, 1, millis) <= 0) return true;
    char bytes[4096];
    const ssize_t n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    raw_.append(bytes, static_cast<std::size_t>(n));
    ::telnet_recv(telnet_, bytes, static_cast<std::size_t>(n));
    return true;
}

bool TelnetClient::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // After the connection ended no more can arrive, so `done` decides at once instead of
        // waiting out the patience.
        if (!pump(10)) return done();
    }
    return true;
}

// The whole entry must match: "DO 3" is not found in "DO 31".
bool TelnetClient::saw(const std::string& negotiation) const {
    return std::find(negotiation_.begin(), negotiation_.end(), negotiation) != negotiation_.end();
}

void TelnetClient::send(std::string_view text) { ::telnet_send(telnet_, text.data(), text.size()); }
void TelnetClient::sendRaw(std::string_view bytes) { writeAll(fd_, bytes.data(), bytes.size()); }
void TelnetClient::offer(unsigned char command, unsigned char option) { ::telnet_negotiate(telnet_, command, option); }

void TelnetClient::subnegotiate(unsigned char option, std::string_view bytes) {
    ::telnet_subnegotiation(telnet_, option, bytes.data(), bytes.size());
}

void TelnetClient::close(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
        // Lingering for zero seconds makes close() drop unsent data and send a reset instead of
        // the orderly end.
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd_);
    // Marks the descriptor as gone, so the destructor doesn't close a number that may since belong
    // to another file.
    fd_ = -1;
}

}  // namespace vantrell::testing
