#pragma once
// Reading and writing a caller's descriptor, shared by the tty and the stdio
// line: the same gate on what is read, the same errno rules, the same drain.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "model/errors.hpp"
#include "platform/base/errno_map.hpp"
#include "runtime/serial_port.hpp"

namespace vantrell::platform {

// Below this many bytes waiting to be taken we read more from the driver;
// above it we let the kernel hold a flooding caller back instead of growing
// our queue.
inline constexpr std::size_t kReadGate = 512;
// At most this much is read in one call, so one call never runs long.
inline constexpr std::size_t kMaxReadPerCall = 4096;

// A look at the line that found nothing (no input, no hang-up) stands for
// the next few looks, within a moment and before the next wait: the looks a
// door makes around one key (its echo, the carrier, the look before it
// waits) would each find nothing, and a key that comes meanwhile is seen at
// most kQuietLooks looks or kQuietFor later.
inline constexpr std::chrono::microseconds kQuietFor{500};
inline constexpr int kQuietLooks = 4;

// How long a look that found nothing still stands, as above.
class QuietLooks {
public:
    // A look found nothing: the next few looks may take its answer.
    void start() {
        left_ = kQuietLooks;
        since_ = std::chrono::steady_clock::now();
    }
    // A wait, or anything that may have brought input, ends it.
    void clear() { left_ = 0; }
    // True when this look may take the earlier empty answer; it uses one.
    bool stand() {
        if (left_ == 0) return false;
        if (std::chrono::steady_clock::now() - since_ >= kQuietFor) {
            left_ = 0;
            return false;
        }
        --left_;
        return true;
    }

private:
    int left_ = 0;
    std::chrono::steady_clock::time_point since_{};
};

// The modem status of a line with no modem-status wires, or of one that has
// ended: CTS and DSR on.
inline constexpr std::uint8_t kAlwaysOn = runtime::msr::kCts | runtime::msr::kDsr;

// The oldest byte of `received`, taken off it; none to take is an illegal
// function call, as reading an empty UART is.
inline std::uint8_t takeOldest(std::deque<std::uint8_t>& received) {
    if (received.empty()) throw model::RunTimeError{model::kIllegalFunctionCall};
    const std::uint8_t byte = received.front();
    received.pop_front();
    return byte;
}

// How a pass of receive() ended.
enum class Received {
    NothingMore,  // nothing more to read now, or enough is waiting
    EndOfInput,   // read() returned 0
    HungUp,       // an errno that means the caller's side is gone
};

// Reads from `fd` while fewer than kReadGate bytes wait and fewer than
// kMaxReadPerCall came in this pass. `take(raw)` stores one chunk and
// returns how many bytes now wait; `waiting` is how many wait before.
// With `stopWhenShort` a read that did not fill its chunk ends the pass: the
// descriptor was empty then, and asking again costs a read that finds
// nothing. Any other read error is thrown as its error number.
// A socket is read with MSG_DONTWAIT, so the read never waits whatever the
// socket's file flags are. `emptied`, when given, says how a pass that
// found the descriptor empty found it so.
enum class Emptied {
    No,
    ShortRead,     // a read that did not fill its chunk (the end of input may still follow)
    FoundNothing,  // EAGAIN: the caller's side was there, as a gone one reads as the end or an error
};
template <typename Take>
Received receive(int fd, std::size_t waiting, Take&& take, bool stopWhenShort = false, bool isSocket = false,
                 Emptied* emptied = nullptr) {
    std::size_t total = 0;
    char chunk[1024];
    if (emptied) *emptied = Emptied::No;
    while (waiting < kReadGate && total < kMaxReadPerCall) {
        const ssize_t got = isSocket ? ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) : ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
            waiting = take(std::string_view(chunk, static_cast<std::size_t>(got)));
            if (stopWhenShort && static_cast<std::size_t>(got) < sizeof chunk) {
                if (emptied) *emptied = Emptied::ShortRead;
                return Received::NothingMore;
            }
            continue;
        }
        if (got == 0) return Received::EndOfInput;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (emptied) *emptied = Emptied::FoundNothing;
            return Received::NothingMore;
        }
        if (isHangUpErrno(errno)) return Received::HungUp;
        throw model::RunTimeError{errorNumberFromErrno(errno)};
    }
    return Received::NothingMore;
}

// Writes what `fd` takes of `bytes` now: how many it took (0 when its queue
// is full), or nothing when the caller's side is gone. A socket is written
// with send() so that a peer that left raises no SIGPIPE. Any other write
// error is thrown as its error number. A socket's send never waits, whatever
// its file flags are.
std::optional<std::size_t> sendSome(int fd, std::string_view bytes, bool isSocket = false);

// A descriptor of the door's own for the pipe or terminal behind `fd`, with
// `accessMode` (O_RDONLY, O_WRONLY or O_RDWR) and O_NONBLOCK set on it alone:
// the board's open file keeps its flags whatever either side does to them
// later. -1 when there is none to be had (a socket, no /proc, a device that
// refuses a second open); errno then says why.
int openOwnDescription(int fd, int accessMode);

// On a TCP socket, every write goes out at once rather than being held back
// to be joined with the next (Nagle's rule holds a small one for a round
// trip, and with the caller's delayed acknowledgement that is some 40 ms:
// the echo of a key, the last bytes of a call). Nothing on anything else.
void sendSegmentsAtOnce(int fd);

// Waits until `fd` has handed its queued output to the far side, or until
// the line has taken nothing for `limit`, then discards whatever is still
// queued: a slow modem is waited for, a caller who stopped reading cannot
// hold the door up at exit. Returns at once for descriptors
// that keep no output queue (pipes). A socket is waited for until its bytes
// have left, and to the caller's acknowledgement only while input from the
// caller lies unread in it.
void drainOutputBounded(int fd, std::chrono::milliseconds limit);

// True when `fd` is the slave side of a pty.
bool isPtySlave(int fd);

// A pty slave cannot tell when its output was read (TIOCOUTQ is always 0
// there): the board at the other end gets until `lastSent` plus the pty
// reader's moment, or until it hangs up, before the door goes on to close.
void givePtyReaderAMoment(int fd, std::chrono::steady_clock::time_point lastSent);

}  // namespace vantrell::platform
