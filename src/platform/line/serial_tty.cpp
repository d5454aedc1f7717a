#include "platform/line/serial_tty.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "model/errors.hpp"
#include "model/parity_marks.hpp"
#include "model/timing.hpp"
#include "platform/line/caller_line_modes.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/base/errno_map.hpp"
#include "platform/line/line_io.hpp"
#include "platform/line/modem_line_watch.hpp"

namespace vantrell::platform {

using model::ParityMarkDecoder;
using model::RunTimeError;
using model::kBufferOverflow;
using model::kDeviceIoError;
using model::kDeviceUnavailable;
using model::SerialSettings;
using runtime::SerialPort;
namespace mcr = runtime::mcr;
namespace msr = runtime::msr;

namespace {

constexpr std::chrono::milliseconds kDrainLimit{model::timing::kLineDrainMillis};
using model::timing::kModemRecheckMillis;

class TtySerialPort final : public SerialPort, private runtime::LineExtras {
public:
    TtySerialPort(int fd, bool hasModemLines, bool decodeMarks, const termios& original, int flagsToRestore)
        : fd_(fd),
          hasModemLines_(hasModemLines),
          decodeMarks_(decodeMarks),
          original_(original),
          flagsToRestore_(flagsToRestore) {
        offerExtras(*this);
        if (hasModemLines_) {
            int raise = TIOCM_DTR | TIOCM_RTS;
            ::ioctl(fd_, TIOCMBIS, &raise);
            watch_ = std::make_unique<ModemLineWatch>(fd_);
        }
        overrunsSeen_ = readOverrunCount(&countsOverruns_);
        holdCallerLine(fd_, original_, {flagsToRestore_ >= 0 ? fd_ : -1, -1}, {flagsToRestore_, 0});
    }

    ~TtySerialPort() override {
        if (fd_ >= 0) giveBack();
    }

    std::size_t trySend(std::string_view bytes) override {
        if (bytes.empty()) return 0;
        wokenEvents_ = 0;
        if (fd_ < 0 || hungUp_) return bytes.size();
        if (const std::optional<std::size_t> taken = sendSome(fd_, bytes)) return *taken;
        markHungUp();
        return bytes.size();
    }

    std::size_t bytesWaiting() override {
        pullInput();
        checkOverruns();
        if (pendingError_) {
            const model::ErrorNumber number = *pendingError_;
            pendingError_.reset();
            throw RunTimeError{number};
        }
        return received_.size();
    }

    std::uint8_t takeByte() override { return takeOldest(received_); }
    bool byteReady() override { return !received_.empty() || bytesWaiting() > 0; }

    std::uint8_t modemStatus() override {
        if (fd_ < 0 || hungUp_ || farSideGone()) {
            if (fd_ >= 0 && !hungUp_) markHungUp();
            return kAlwaysOn;
        }
        if (!hasModemLines_) return kAlwaysOn | msr::kDcd;
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            if (isHangUpErrno(errno)) markHungUp();
            return kAlwaysOn;
        }
        std::uint8_t status = 0;
        if (bits & TIOCM_CTS) status |= msr::kCts;
        if (bits & TIOCM_DSR) status |= msr::kDsr;
        if (bits & TIOCM_RNG) status |= msr::kRi;
        if (bits & TIOCM_CAR) status |= msr::kDcd;
        return status;
    }

    std::uint8_t modemControl() override { return modemControl_; }

    void setModemControl(std::uint8_t value) override {
        modemControl_ = value;
        // After close() the outputs wait for finish(): applying them now
        // could drop DTR under a caller the door means to keep.
        if (closed_) {
            setAfterClose_ = true;
            return;
        }
        applyDtrRts((value & mcr::kDtr) != 0, (value & mcr::kRts) != 0);
    }

    void close() override {
        if (closed_) return;
        if (fd_ >= 0 && !hungUp_) drainOutputBounded(fd_, kDrainLimit);
        modemControl_ = 0;
        closed_ = true;
        if (watch_) watch_->stop();
    }

    bool closed() const override { return closed_; }

    // While hung up the descriptor polls as always readable; hiding it keeps
    // the door's wait from spinning.
    int inputFd() const override { return hungUp_ ? -1 : fd_; }
    int outputFd() const override { return fd_; }
    bool hasModemLines() const override { return hasModemLines_; }

    void waited(short inputEvents) override {
        wokenEvents_ = hungUp_ ? short{0} : inputEvents;
        quiet_.clear();
    }

    int modemChangeFd() const override { return watch_ && !hungUp_ ? watch_->fd() : -1; }
    void takeModemChange() override {
        if (watch_) watch_->take();
    }
    int modemRecheckMillis() const override {
        if (!hasModemLines_ || fd_ < 0 || hungUp_ || closed_) return -1;
        return watch_ && watch_->watching() ? -1 : kModemRecheckMillis;
    }

    void finish() override {
        if (fd_ < 0) return;
        if (!closed_ && !hungUp_) drainOutputBounded(fd_, kDrainLimit);
        // DTR ends up high either way: the modem must keep the caller.
        if (setAfterClose_) {
            applyDtrRts(true, (modemControl_ & mcr::kRts) != 0);
        } else if (hasModemLines_ && !hungUp_) {
            int raise = TIOCM_DTR;
            ::ioctl(fd_, TIOCMBIS, &raise);
        }
        giveBack();
    }

private:
    // Ends the modem watch, hands the line back with the modes it had before
    // the door set it up, and closes it. HUPCL stays off whatever it was, so
    // this close leaves DTR as it is.
    void giveBack() {
        releaseCallerLine();
        if (watch_) watch_->stop();
        termios modes = original_;
        modes.c_cflag &= ~tcflag_t{HUPCL};
        ::tcsetattr(fd_, TCSANOW, &modes);
        // A descriptor the board handed over shares its open file with the
        // board, which gets it back blocking as it gave it.
        if (flagsToRestore_ >= 0) ::fcntl(fd_, F_SETFL, flagsToRestore_);
        ::close(fd_);
        fd_ = -1;
    }

    void pullInput() {
        if (fd_ < 0 || hungUp_) return;
        // With VMIN 0 an empty read means "nothing yet" as well as "hung up";
        // only poll can tell them apart, so it is asked first: most looks at
        // the line find nothing, and then that one call is all they cost.
        // A look for the carrier that found input already asked; nothing but
        // this reads the line, so the input is still there.
        const short events = readable_ ? short{POLLIN} : look();
        readable_ = false;
        const bool seenByTheWait = seenByTheWait_;
        const bool gone = (events & (POLLHUP | POLLERR)) != 0;
        if (!(events & POLLIN)) {
            if (gone) markHungUp();
            return;
        }
        // A line that went is read to its end: what it still holds is taken
        // first, then the end of input is met.
        Emptied emptied = Emptied::No;
        const Received end = receive(
            fd_, received_.size(),
            [this](std::string_view raw) {
                if (decodeMarks_) {
                    if (decoder_.decode(raw, received_)) pendingError_ = kDeviceIoError;
                } else {
                    received_.insert(received_.end(), raw.begin(), raw.end());
                }
                return received_.size();
            },
            !gone, false, &emptied);
        if (end == Received::HungUp || (end == Received::EndOfInput && (gone || farSideGone()))) markHungUp();
        // The wait's poll saw the line readable and not hung up a moment ago:
        // a short read then stands for the looks after it as an empty look
        // would (a hang-up right behind the key is met at the next wait).
        if (seenByTheWait && !gone && !hungUp_ && emptied == Emptied::ShortRead) quiet_.start();
    }

    bool farSideGone() { return (look() & (POLLHUP | POLLERR)) != 0; }

    // What the line shows now: input, a hang-up, or nothing (0).
    short look() {
        // The wait that just woke polled this descriptor: its answer is the
        // freshest the kernel has, good for the first look after it.
        if (const short woken = wokenEvents_; woken != 0) {
            wokenEvents_ = 0;
            readable_ = (woken & POLLIN) != 0;
            seenByTheWait_ = true;
            return woken;
        }
        seenByTheWait_ = false;
        // A look that found nothing a moment ago stands for this one too.
        if (quiet_.stand()) return 0;
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) {
            quiet_.start();
            return 0;
        }
        readable_ = (entry.revents & POLLIN) != 0;
        return entry.revents;
    }

    // A hang-up is the normal end of a call, not an error: anything a dying
    // line reported as garbled is forgotten, what was already received stays.
    void markHungUp() {
        hungUp_ = true;
        pendingError_.reset();
    }

    std::uint64_t readOverrunCount(bool* supported) const {
        serial_icounter_struct counts{};
        if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
            if (supported) *supported = false;
            return 0;
        }
        if (supported) *supported = true;
        return static_cast<std::uint64_t>(counts.overrun) + static_cast<std::uint64_t>(counts.buf_overrun);
    }

    void checkOverruns() {
        if (!countsOverruns_ || fd_ < 0 || hungUp_) return;
        bool ok = false;
        std::uint64_t now = readOverrunCount(&ok);
        if (!ok) return;
        if (now != overrunsSeen_) {
            overrunsSeen_ = now;
            pendingError_ = kBufferOverflow;
        }
    }

    void applyDtrRts(bool dtr, bool rts) {
        if (!hasModemLines_ || fd_ < 0 || hungUp_) return;
        int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (raise != 0) ::ioctl(fd_, TIOCMBIS, &raise);
        if (lower != 0) ::ioctl(fd_, TIOCMBIC, &lower);
    }

    int fd_;
    bool hasModemLines_;
    bool decodeMarks_;
    termios original_;
    int flagsToRestore_;
    std::unique_ptr<ModemLineWatch> watch_;
    bool hungUp_ = false;
    bool readable_ = false;       // the last look found input not read yet
    short wokenEvents_ = 0;       // what the wait's poll saw as it woke, until the next look
    bool seenByTheWait_ = false;  // the last look was the wait's own poll
    // What a look that found nothing a moment ago still stands for.
    QuietLooks quiet_;
    bool closed_ = false;
    bool setAfterClose_ = false;
    bool countsOverruns_ = false;
    std::uint64_t overrunsSeen_ = 0;
    std::optional<model::ErrorNumber> pendingError_;
    std::uint8_t modemControl_ = mcr::kDtr | mcr::kRts | mcr::kOut2;
    std::deque<std::uint8_t> received_;
    ParityMarkDecoder decoder_;
};

// Sets up an open descriptor on a tty as the caller's line and takes it over.
// `flagsToRestore` are the file flags to give back at the end (-1: none,
// the descriptor is ours alone).
std::unique_ptr<SerialPort> takeTtyLine(FileDescriptor fd, const SerialSettings& settings, int flagsToRestore) {
    if (!::isatty(fd.get())) throw RunTimeError{kDeviceUnavailable};

    termios original{};
    if (::tcgetattr(fd.get(), &original) != 0)
        throw RunTimeError{errorNumberFromErrno(errno, ErrnoContext::DeviceOpen)};
    termios current = original;
    configureCallerLine(current, settings);

    // A pty has no modem lines and may refuse line settings it has no use for.
    int modemBits = 0;
    bool hasModemLines = ::ioctl(fd.get(), TIOCMGET, &modemBits) == 0;
    if (::tcsetattr(fd.get(), TCSANOW, &current) != 0 && hasModemLines) {
        throw RunTimeError{errorNumberFromErrno(errno, ErrnoContext::DeviceOpen)};
    }

    termios applied{};
    const bool readBack = ::tcgetattr(fd.get(), &applied) == 0;
    // tcsetattr succeeds when any of the settings took: a port whose UART
    // cannot run at the speed keeps its old one, and the caller would see
    // garbage. That is a speed the line does not accept.
    if (readBack && hasModemLines && ::cfgetospeed(&applied) != ::cfgetospeed(&current)) {
        ::tcsetattr(fd.get(), TCSANOW, &original);
        throw RunTimeError{model::kBadFileName};
    }
    bool decodeMarks = readBack && (applied.c_iflag & PARMRK) != 0 && (applied.c_iflag & ISTRIP) == 0;

    if (flagsToRestore >= 0 && ::fcntl(fd.get(), F_SETFL, flagsToRestore | O_NONBLOCK) != 0) {
        ::tcsetattr(fd.get(), TCSANOW, &original);
        throw RunTimeError{errorNumberFromErrno(errno)};
    }
    return std::make_unique<TtySerialPort>(fd.release(), hasModemLines, decodeMarks, original, flagsToRestore);
}

}  // namespace

std::unique_ptr<SerialPort> openTtySerialPort(const std::string& device, const SerialSettings& settings) {
    termios line{};
    // Settings the line cannot do are refused before the device is touched.
    configureCallerLine(line, settings);

    int opened;
    do {
        opened = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (opened < 0 && descriptorsGivenBack(errno));
    FileDescriptor fd(opened);
    if (fd.get() < 0) throw RunTimeError{errorNumberFromErrno(errno, ErrnoContext::DeviceOpen)};
    return takeTtyLine(std::move(fd), settings, -1);
}

std::unique_ptr<SerialPort> adoptTtySerialPort(int handle, const SerialSettings& settings) {
    termios line{};
    configureCallerLine(line, settings);
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0) throw RunTimeError{model::kBadFileNumber};
    // An open file of our own on the same terminal: the board's keeps its
    // flags whatever it or another process holding it does to them, and no
    // read of ours waits because one of them set it blocking.
    if (FileDescriptor own(openOwnDescription(handle, flags & O_ACCMODE)); own.get() >= 0) {
        return takeTtyLine(std::move(own), settings, -1);
    }
    // Without one, a copy of the board's descriptor, non-blocking for the
    // run and closed at the end; the board's descriptor stays.
    FileDescriptor fd(::fcntl(handle, F_DUPFD_CLOEXEC, 3));
    if (fd.get() < 0) throw RunTimeError{errorNumberFromErrno(errno)};
    return takeTtyLine(std::move(fd), settings, flags);
}

}  // namespace vantrell::platform
