/*
 * Plays the console's side of the door's local socket, so that tests can attach, press keys and
 * watch the screen. Outgoing frames are encoded and written whole by sendBytes(). Everything
 * incoming passes through next(), which feeds received bytes to the reader, counts each frame and
 * keeps the latest screen. The waiting methods are loops over next(), so frames they pass over
 * still update the counts and the screen. attach() has to come first, as it makes the greeting.
 */
#include "support/console_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantrell::testing {

namespace console = model::console;
using console::Frame;
using console::FrameType;
using Clock = std::chrono::steady_clock;

ConsolePeer::ConsolePeer(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // A path that exactly fills sun_path is refused too, because the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The error number is saved before close(), which may change errno. A failed connection
        // does not throw; it leaves the descriptor at -1 for the caller to look at.
        connectError_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
}

ConsolePeer::~ConsolePeer() { close(); }

// Setting the descriptor to -1 makes a second call harmless, which the destructor relies on after
// an explicit close.
void ConsolePeer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ConsolePeer::sendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        // A stream socket may take only part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that would
        // kill the test program.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("console send failed: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ConsolePeer::send(FrameType type, std::string_view payload) { sendBytes(console::encodeFrame(type, payload)); }

void ConsolePeer::hello(std::uint16_t version) {
    std::string payload(console::kMagic);
    // The version goes out low byte first: 0x0102 is sent as 02 01.
    payload += static_cast<char>(version & 0xff);
    payload += static_cast<char>(version >> 8);
    send(FrameType::Hello, payload);
}

void ConsolePeer::key(const model::PcKey& key) { send(FrameType::Key, console::encodeKey(key)); }

// The door must answer with a welcome and then a screen, in that order; any other frame in between
// makes this false. Each of the two answers gets the full patience.
bool ConsolePeer::attach(std::chrono::milliseconds patience) {
    if (!connected()) return false;
    hello();
    const std::optional<Frame> welcome = next(patience);
    if (!welcome || welcome->type != FrameType::Welcome) return false;
    const std::optional<Frame> first = next(patience);
    return first && first->type == FrameType::Screen;
}

std::optional<Frame> ConsolePeer::next(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // Frames already received are handed out before the connection or the time is looked at,
        // so one read that brought several frames loses none, even if the peer has closed since.
        if (std::optional<Frame> frame = reader_.next()) {
            note(*frame);
            return frame;
        }
        if (fd_ < 0 || closed_ || reader_.broken()) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd entry{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to wait again.
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
        char bytes[8192];
        const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
        if (n > 0) {
            reader_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        } else if (n == 0 || errno != EINTR) {
            closed_ = true;
        }
    }
}

void ConsolePeer::note(const Frame& frame) {
    ++counts_[static_cast<std::uint8_t>(frame.type)];
    // A screen is decoded into the kept copy as it arrives, so a bad one fails the test at
    // whichever call happened to read it.
    if (frame.type == FrameType::Screen && !console::decodeScreen(frame.payload, screen_)) {
        throw std::runtime_error("the door sent a screen that does not decode");
    }
}

bool ConsolePeer::waitForScreen(const std::function<bool(const model::PcScreen&)>& done,
                                std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    // The wanted screen may have come during an earlier wait, and the door might then send no
    // further one.
    if (done(screen_)) return true;
    while (Clock::now() < deadline) {
        const std::optional<Frame> frame =
            next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!frame) return false;
        if (frame->type == FrameType::Screen && done(screen_)) return true;
    }
    return false;
}

bool ConsolePeer::waitFor(FrameType type, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        // Only the time still left is passed on, so a stream of other frames cannot stretch the
        // wait beyond the patience given.
        const std::optional<Frame> frame =
            next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!frame) return false;
        if (frame->type == type) return true;
    }
    return false;
}

bool ConsolePeer::waitForClose(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (!closed_ && Clock::now() < deadline) {
        next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    return closed_;
}

int ConsolePeer::framesOf(FrameType type) const { return counts_[static_cast<std::uint8_t>(type)]; }

std::string ConsolePeer::row(int row) const {
    std::string text = screen_.rowText(row);
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace vantrell::testing
