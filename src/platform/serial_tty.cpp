#include "platform/serial_tty.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "model/errors.hpp"
#include "model/timing.hpp"
#include "platform/descriptor.hpp"
#include "platform/errno_map.hpp"
#include "platform/line_io.hpp"

namespace vantrell::platform {

using model::ParityMarkDecoder;
using model::RunTimeError;
using model::kBufferOverflow;
using model::kDeviceIoError;
using model::kDeviceUnavailable;
using model::kIllegalFunctionCall;
using model::SerialSettings;
using runtime::SerialPort;
namespace mcr = runtime::mcr;
namespace msr = runtime::msr;

namespace {

constexpr std::chrono::milliseconds kDrainLimit{model::timing::kLineDrainMillis};
using model::timing::kModemRecheckMillis;
// Interrupts the modem watch's blocking ioctl; ignored by default, so nothing
// else in the process sends or expects it.
constexpr int kWakeWatchSignal = SIGURG;

struct SpeedEntry {
    int bitsPerSecond;
    speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {75, B75},       {110, B110},       {150, B150},       {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

void onWakeWatch(int) {}

// A thread that blocks in TIOCMIWAIT and makes a pipe readable each time the
// modem lines change, so the door's poll wakes for a carrier drop or a CTS
// change the line's descriptor never reports. Drivers without TIOCMIWAIT
// end it at once; the line then falls back to a short recheck.
class ModemWatch {
public:
    explicit ModemWatch(int lineFd) : lineFd_(lineFd) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            failed_ = true;
            return;
        }
        readFd_ = ends[0];
        writeFd_ = ends[1];
        static const bool handlerInstalled = [] {
            struct sigaction action {};
            action.sa_handler = onWakeWatch;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;  // no SA_RESTART: the ioctl must return
            return ::sigaction(kWakeWatchSignal, &action, nullptr) == 0;
        }();
        if (!handlerInstalled) {
            failed_ = true;
            return;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            failed_ = true;
        }
    }

    ~ModemWatch() {
        stop();
        for (int fd : {readFd_, writeFd_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    ModemWatch(const ModemWatch&) = delete;
    ModemWatch& operator=(const ModemWatch&) = delete;

    // Ends the thread; afterwards the line's descriptor may be closed.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        // The signal may come just before the thread enters the ioctl, so it
        // is sent until the thread says it has left.
        while (!done_) {
            ::pthread_kill(thread_.native_handle(), kWakeWatchSignal);
            ::poll(nullptr, 0, 5);
        }
        thread_.join();
    }

    // Readable after a change; -1 when changes cannot be watched.
    int fd() const { return failed_ || done_ ? -1 : readFd_; }
    bool watching() const { return !failed_ && !done_; }

    void take() {
        char bytes[64];
        while (readFd_ >= 0 && ::read(readFd_, bytes, sizeof bytes) > 0) {}
    }

private:
    void run() {
        // Process signals belong to the main thread's wait; this one only
        // takes the signal that ends its ioctl.
        sigset_t mask;
        sigfillset(&mask);
        sigdelset(&mask, kWakeWatchSignal);
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        constexpr int kLines = TIOCM_CD | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;
        // TIOCMIWAIT only sees changes after it starts: one that falls between
        // two calls is caught by the change counters.
        serial_icounter_struct seen{};
        const bool counts = ::ioctl(lineFd_, TIOCGICOUNT, &seen) == 0;
        while (!stopping_) {
            if (counts) {
                serial_icounter_struct now{};
                if (::ioctl(lineFd_, TIOCGICOUNT, &now) == 0 && changed(seen, now)) {
                    seen = now;
                    notify();
                }
            }
            if (::ioctl(lineFd_, TIOCMIWAIT, kLines) == 0) {
                if (counts) ::ioctl(lineFd_, TIOCGICOUNT, &seen);
                notify();
                continue;
            }
            if (errno == EINTR) continue;
            // No TIOCMIWAIT here, or the line is gone: wake the wait once so
            // it takes up the recheck.
            break;
        }
        done_ = true;
        notify();
    }

    static bool changed(const serial_icounter_struct& a, const serial_icounter_struct& b) {
        return a.cts != b.cts || a.dsr != b.dsr || a.rng != b.rng || a.dcd != b.dcd;
    }

    void notify() {
        const char byte = 1;
        (void)!::write(writeFd_, &byte, 1);
    }

    int lineFd_;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class TtySerialPort final : public SerialPort {
public:
    TtySerialPort(int fd, bool hasModemLines, bool decodeMarks, const termios& original, int flagsToRestore)
        : fd_(fd),
          hasModemLines_(hasModemLines),
          decodeMarks_(decodeMarks),
          original_(original),
          flagsToRestore_(flagsToRestore) {
        if (hasModemLines_) {
            int raise = TIOCM_DTR | TIOCM_RTS;
            ::ioctl(fd_, TIOCMBIS, &raise);
            watch_ = std::make_unique<ModemWatch>(fd_);
        }
        overrunsSeen_ = readOverrunCount(&countsOverruns_);
    }

    ~TtySerialPort() override {
        if (fd_ >= 0) giveBack();
    }

    std::size_t trySend(std::string_view bytes) override {
        if (bytes.empty()) return 0;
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
        const bool gone = (events & (POLLHUP | POLLERR)) != 0;
        if (!(events & POLLIN)) {
            if (gone) markHungUp();
            return;
        }
        // A line that went is read to its end: what it still holds is taken
        // first, then the end of input is met.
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
            !gone);
        if (end == Received::HungUp || (end == Received::EndOfInput && (gone || farSideGone()))) markHungUp();
    }

    bool farSideGone() { return (look() & (POLLHUP | POLLERR)) != 0; }

    // What the line shows now: input, a hang-up, or nothing (0).
    short look() {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) return 0;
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
    std::unique_ptr<ModemWatch> watch_;
    bool hungUp_ = false;
    bool readable_ = false;  // the last look found input not read yet
    bool closed_ = false;
    bool setAfterClose_ = false;
    bool countsOverruns_ = false;
    std::uint64_t overrunsSeen_ = 0;
    std::optional<model::ErrorNumber> pendingError_;
    std::uint8_t modemControl_ = mcr::kDtr | mcr::kRts | mcr::kOut2;
    std::deque<std::uint8_t> received_;
    ParityMarkDecoder decoder_;
};

}  // namespace

void configureCallerLine(termios& line, const SerialSettings& settings) {
    speed_t speed = 0;
    bool speedKnown = false;
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.bitsPerSecond == settings.speed) {
            speed = entry.code;
            speedKnown = true;
        }
    }
    if (!speedKnown) throw RunTimeError{kIllegalFunctionCall};

    tcflag_t size = 0;
    switch (settings.dataBits) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: throw RunTimeError{kIllegalFunctionCall};
    }

    tcflag_t stop = 0;
    switch (settings.stopBitsTimesTwo) {
        case 2: stop = 0; break;
        case 3:  // no line does 1.5 stop bits; 2 is what a receiver tolerates
        case 4: stop = CSTOPB; break;
        default: throw RunTimeError{kIllegalFunctionCall};
    }

    tcflag_t parity = 0;
    switch (settings.parity) {
        case 'N': parity = 0; break;
        case 'E': parity = PARENB; break;
        case 'O': parity = PARENB | PARODD; break;
#ifdef CMSPAR
        case 'M': parity = PARENB | CMSPAR | PARODD; break;
        case 'S': parity = PARENB | CMSPAR; break;
#else
        case 'M':
        case 'S': throw RunTimeError{model::kBadFileName};
#endif
        default: throw RunTimeError{kIllegalFunctionCall};
    }

    ::cfmakeraw(&line);
    line.c_iflag &=
        ~tcflag_t{IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL};
    // Marked input shows breaks, framing and parity errors in the data
    // stream; INPCK also matters without parity, for framing errors.
    line.c_iflag |= INPCK | PARMRK;
    line.c_oflag &= ~tcflag_t{OPOST};
    line.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | ISIG | IEXTEN};

    tcflag_t cleared = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
#ifdef CMSPAR
    cleared |= CMSPAR;
#endif
    line.c_cflag &= ~cleared;
    // CLOCAL: the door watches DCD itself, and a carrier drop must not turn
    // into a kernel hang-up of our descriptor.
    line.c_cflag |= CLOCAL | CREAD | size | stop | parity;

    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
}

namespace {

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

    FileDescriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw RunTimeError{errorNumberFromErrno(errno, ErrnoContext::DeviceOpen)};
    return takeTtyLine(std::move(fd), settings, -1);
}

std::unique_ptr<SerialPort> adoptTtySerialPort(int handle, const SerialSettings& settings) {
    termios line{};
    configureCallerLine(line, settings);
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0) throw RunTimeError{model::kBadFileNumber};
    // A copy of our own, closed at the end; the board's descriptor stays.
    FileDescriptor fd(::fcntl(handle, F_DUPFD_CLOEXEC, 3));
    if (fd.get() < 0) throw RunTimeError{errorNumberFromErrno(errno)};
    return takeTtyLine(std::move(fd), settings, flags);
}

}  // namespace vantrell::platform
