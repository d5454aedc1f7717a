#include "platform/line/serial_stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

#include "model/errors.hpp"
#include "model/timing.hpp"
#include "platform/line/caller_line_modes.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/base/errno_map.hpp"
#include "platform/line/line_io.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using runtime::SerialPort;
namespace mcr = runtime::mcr;
namespace msr = runtime::msr;

namespace {

constexpr std::chrono::milliseconds kDrainLimit{model::timing::kLineDrainMillis};

// The descriptors the line reads and writes: the board's own, or open files
// of the door's own on the same pipe or terminal.
struct OwnLines {
    int in;
    int out;
    bool ownIn;
    bool ownOut;
};

class StdioSerialPort final : public SerialPort, private runtime::LineExtras {
public:
    // `lines` are the descriptors read and written; `flags` the board's own
    // file flags to give back on them, -1 where the door left them alone.
    StdioSerialPort(const OwnLines& lines, int inFlags, int outFlags, bool inIsTty, const termios& savedTerminal)
        : inFd_(lines.in),
          outFd_(lines.out),
          ownIn_(lines.ownIn),
          ownOut_(lines.ownOut),
          inFlags_(inFlags),
          outFlags_(outFlags),
          inIsTty_(inIsTty),
          savedTerminal_(savedTerminal),
          inIsSocket_(isSocket(lines.in)),
          outIsSocket_(isSocket(lines.out)),
          outIsPty_(isPtySlave(lines.out)) {
        offerExtras(*this);
        if (outIsSocket_) sendSegmentsAtOnce(outFd_);
        holdCallerLine(inIsTty_ ? inFd_ : -1, savedTerminal_,
                       {inFlags_ >= 0 ? inFd_ : -1, outFd_ != inFd_ && outFlags_ >= 0 ? outFd_ : -1},
                       {inFlags_, outFlags_});
    }

    ~StdioSerialPort() override { restore(); }

    std::size_t trySend(std::string_view bytes) override {
        if (bytes.empty()) return 0;
        if (finished_ || hungUp_) return bytes.size();
        if (const std::optional<std::size_t> taken = sendSome(outFd_, bytes, outIsSocket_)) {
            if (outIsPty_ && *taken > 0) lastSent_ = std::chrono::steady_clock::now();
            return *taken;
        }
        hungUp_ = true;
        return bytes.size();
    }

    std::size_t bytesWaiting() override {
        pullInput();
        return received_.size();
    }

    std::uint8_t takeByte() override { return takeOldest(received_); }
    // A byte already held is ready without a read: a paste is taken a byte
    // at a time, and each asking again would cost a read that finds little.
    bool byteReady() override { return !received_.empty() || bytesWaiting() > 0; }

    std::uint8_t modemStatus() override {
        if (!finished_ && !hungUp_) watchForHangUp();
        return (finished_ || hungUp_) ? kAlwaysOn : kAlwaysOn | msr::kDcd;
    }

    // The wait's poll just looked at the input: the first look after it
    // need not ask the kernel again.
    void waited(short inputEvents) override {
        wokenEvents_ = inputEvents;
        woken_ = true;
        quiet_.clear();
    }

    std::uint8_t modemControl() override { return modemControl_; }
    void setModemControl(std::uint8_t value) override { modemControl_ = value; }

    void close() override {
        if (closed_) return;
        if (!finished_ && !hungUp_) drainToTheCaller();
        modemControl_ = 0;
        closed_ = true;
    }

    bool closed() const override { return closed_; }

    int inputFd() const override { return (finished_ || hungUp_) ? -1 : inFd_; }
    int outputFd() const override { return finished_ ? -1 : outFd_; }
    bool hasModemLines() const override { return false; }

    void finish() override {
        if (finished_) return;
        if (!closed_ && !hungUp_) drainToTheCaller();
        restore();
    }

private:
    void drainToTheCaller() {
        drainOutputBounded(outFd_, kDrainLimit);
        if (outIsPty_ && lastSent_) givePtyReaderAMoment(outFd_, *lastSent_);
    }

    // A read that came back short found the descriptor empty: unless the
    // caller's side is known to be going, that ends the pass without a read
    // that finds nothing. A read that found nothing stands for the next
    // few looks (QuietLooks).
    // `seenOpen`: the wait's poll, a moment ago, saw the input readable and
    // not hung up, so a short read stands for the looks after it as one
    // that found nothing would. An end of input right behind it is met at
    // the next wait, which it ends at once.
    void pullInput(bool toTheEnd = false, bool seenOpen = false) {
        if (finished_ || hungUp_) return;
        if (!toTheEnd && quiet_.stand()) return;
        Emptied emptied = Emptied::No;
        const Received end = receive(
            inFd_, received_.size(),
            [this](std::string_view raw) {
                received_.insert(received_.end(), raw.begin(), raw.end());
                return received_.size();
            },
            !toTheEnd, inIsSocket_, &emptied);
        // End of input: the caller's side is gone. What came before it stays
        // to be taken.
        if (end != Received::NothingMore) hungUp_ = true;
        const bool stands = emptied == Emptied::FoundNothing || (seenOpen && emptied == Emptied::ShortRead);
        if (stands && !hungUp_) {
            quiet_.start();
        } else {
            quiet_.clear();
        }
    }

    void watchForHangUp() {
        const bool sameFd = inFd_ == outFd_;
        const short events = woken_ ? wokenEvents_ : short{0};
        woken_ = false;
        if (events & (POLLIN | POLLHUP | POLLERR)) {
            // The wait's poll is this look at the input. An output that is
            // a descriptor of its own is still asked for its hang-up.
            const bool gone = (events & (POLLHUP | POLLERR)) != 0;
            pullInput(gone, !gone);
            if (sameFd || hungUp_) return;
            pollfd output{outFd_, 0, 0};
            if (::poll(&output, 1, 0) > 0 && (output.revents & (POLLHUP | POLLERR))) hungUp_ = true;
            return;
        }
        // A socket that found nothing to read a moment ago had not hung up.
        if (sameFd && quiet_.stand()) return;
        pollfd entries[2] = {{inFd_, POLLIN, 0}, {outFd_, 0, 0}};
        if (::poll(entries, sameFd ? 1 : 2, 0) <= 0) return;
        // Input that reports a hang-up may still hold unread data; reading
        // takes the data first and meets the end of input after it.
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR))
            pullInput((entries[0].revents & (POLLHUP | POLLERR)) != 0);
        if (!sameFd && (entries[1].revents & (POLLHUP | POLLERR))) hungUp_ = true;
    }

    void restore() {
        if (finished_) return;
        finished_ = true;
        releaseCallerLine();
        if (inIsTty_) {
            // As handed over, except that closing it must never drop DTR.
            termios modes = savedTerminal_;
            modes.c_cflag &= ~tcflag_t{HUPCL};
            ::tcsetattr(inFd_, TCSANOW, &modes);
        }
        if (inFlags_ >= 0) ::fcntl(inFd_, F_SETFL, inFlags_);
        if (outFd_ != inFd_ && outFlags_ >= 0) ::fcntl(outFd_, F_SETFL, outFlags_);
        if (ownOut_) ::close(outFd_);
        if (ownIn_ && inFd_ != outFd_) ::close(inFd_);
    }

    int inFd_;
    int outFd_;
    bool ownIn_;   // inFd_ is the door's own open file, closed at the end
    bool ownOut_;  // so is outFd_
    int inFlags_;
    int outFlags_;
    bool inIsTty_;
    termios savedTerminal_;
    bool inIsSocket_;
    bool outIsSocket_;
    bool outIsPty_;
    // When the last bytes went into a pty: the board's reader gets a moment
    // for them at the end.
    std::optional<std::chrono::steady_clock::time_point> lastSent_;
    bool hungUp_ = false;
    bool closed_ = false;
    bool finished_ = false;
    // What the last wait's poll saw on the input, for the look after it.
    short wokenEvents_ = 0;
    bool woken_ = false;
    // What a read that found nothing a moment ago still stands for.
    QuietLooks quiet_;
    std::uint8_t modemControl_ = mcr::kDtr | mcr::kRts | mcr::kOut2;
    std::deque<std::uint8_t> received_;
};

}  // namespace

std::unique_ptr<SerialPort> openStdioSerialPort(int inFd, int outFd) {
    // Both sets of flags are taken before either changes: the two descriptors
    // often share one open file.
    int inFlags = ::fcntl(inFd, F_GETFL);
    if (inFlags < 0) throw RunTimeError{errorNumberFromErrno(errno)};
    int outFlags = ::fcntl(outFd, F_GETFL);
    if (outFlags < 0) throw RunTimeError{errorNumberFromErrno(errno)};

    termios saved{};
    bool inIsTty = ::isatty(inFd) && ::tcgetattr(inFd, &saved) == 0;
    if (inIsTty) {
        termios raw = saved;
        // cfmakeraw leaves VMIN 1, so an empty non-blocking read says EAGAIN
        // and a read of 0 means the terminal hung up.
        ::cfmakeraw(&raw);
        if (::tcsetattr(inFd, TCSANOW, &raw) != 0) {
            throw RunTimeError{errorNumberFromErrno(errno)};
        }
    }

    // The board's open files are shared: another process (the board, a
    // sysop's terminal) may set them blocking at any moment, and the board
    // expects them back as it gave them. So the door reads and writes open
    // files of its own, non-blocking, on the same pipe or terminal; a socket
    // needs none, every call on it says MSG_DONTWAIT. Only when no such file
    // can be had are the board's set non-blocking for the run.
    OwnLines lines{inFd, outFd, false, false};
    std::array<int, 2> opened{-1, -1};
    const auto own = [&opened](int fd, int accessMode) {
        const int mine = openOwnDescription(fd, accessMode);
        if (mine >= 0) (opened[0] < 0 ? opened[0] : opened[1]) = mine;
        return mine;
    };
    bool setInFlags = false;
    bool setOutFlags = false;
    if (inFd == outFd) {
        if (!isSocket(inFd)) {
            const int mine = own(inFd, inFlags & O_ACCMODE);
            if (mine >= 0) {
                lines = {mine, mine, true, true};
            } else {
                setInFlags = true;
            }
        }
    } else {
        if (!isSocket(inFd)) {
            if (const int mine = own(inFd, inFlags & O_ACCMODE); mine >= 0) {
                lines.in = mine;
                lines.ownIn = true;
            } else {
                setInFlags = true;
            }
        }
        if (!isSocket(outFd)) {
            if (const int mine = own(outFd, outFlags & O_ACCMODE); mine >= 0) {
                lines.out = mine;
                lines.ownOut = true;
            } else {
                setOutFlags = true;
            }
        }
    }
    std::unique_ptr<StdioSerialPort> port;
    try {
        port = std::make_unique<StdioSerialPort>(lines, setInFlags ? inFlags : -1, setOutFlags ? outFlags : -1, inIsTty,
                                                 saved);
    } catch (...) {
        for (const int fd : opened)
            if (fd >= 0) ::close(fd);
        throw;
    }
    if ((setInFlags && ::fcntl(inFd, F_SETFL, inFlags | O_NONBLOCK) != 0) ||
        (setOutFlags && ::fcntl(outFd, F_SETFL, outFlags | O_NONBLOCK) != 0)) {
        throw RunTimeError{errorNumberFromErrno(errno)};
    }
    return port;
}

}  // namespace vantrell::platform
