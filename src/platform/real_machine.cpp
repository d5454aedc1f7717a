/*
 * Connects the door to the computer it runs on: the sysop's screen and keyboard, the caller's
 * serial line, scripted input, the clock, signals and a shell. present() draws screen_, takeKeys()
 * hands out decoded keys, and wait() sleeps until the keyboard, a signal, the line or unfinished
 * drawing needs attention. The renderer and the keyboard may each be missing, and the methods then
 * go on without them. restoreTerminal() ends the drawing and prints the errors that reportError()
 * held back.
 */
#include "platform/real_machine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/buffered_serial_port.hpp"
#include "platform/coarse_clock.hpp"
#include "platform/cp437.hpp"
#include "platform/errors.hpp"
#include "platform/serial_stdio.hpp"
#include "platform/serial_tty.hpp"
#include "platform/signals.hpp"
#include "platform/terminal_renderer.hpp"

namespace vantrell::platform {

namespace {

// Long output is drawn at most this often; waits and exits draw at once.
constexpr std::int64_t kDrawIntervalMillis = 30;

// Step boundaries come thousands of times a second during long output; the
// keyboard is looked at no more often than this between waits.
constexpr std::int64_t kKeyboardPollMillis = 2;

// The intervals and deadlines below are measured on this one clock; clock() reads the wall time
// separately.
std::int64_t steadyMillis() { return coarseMillis(); }

bool sameDevice(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// Three bytes are enough here, since the characters of CP437 lie below U+10000. The full block,
// U+2588, becomes E2 96 88.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One write may take just part of the text, so the loop goes on from `done`. An interrupted write
// is tried again; another failure drops the rest without a report.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A variable that is set but empty counts as unset, and the next choice is looked at.
std::string shellPath() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/bin/sh";
}

}  // namespace

// Chooses the sysop's terminal: stdin and stdout when both are terminals and cannot be the
// caller's, the controlling terminal when they may be, else none, which leaves inFd at -1. The
// signal handlers come first, because wait() and readScriptLine() poll the pipe that they set up.
RealMachine::RealMachine(Options options) : options_(std::move(options)) {
    installSignalHandlers();
    int inFd = -1;
    int outFd = -1;
    const bool stdioTerminal = ::isatty(0) && ::isatty(1);
    if (stdioTerminal && !options_.stdioMayBeCaller) {
        inFd = 0;
        outFd = 1;
    } else if (options_.stdioMayBeCaller) {
        // The caller is on stdin/stdout; the sysop's screen is the controlling
        // terminal, unless that is the caller's line itself.
        ownedTtyFd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ownedTtyFd_ >= 0 && ::isatty(0) && sameDevice(ownedTtyFd_, 0)) {
            ::close(ownedTtyFd_);
            ownedTtyFd_ = -1;
        }
        inFd = outFd = ownedTtyFd_;
        // Set even when no terminal was opened: standard output may still be the caller's, and
        // writeTranscript() must not send the screen there.
        stdoutIsCaller_ = true;
    }
    if (inFd >= 0) {
        try {
            renderer_ = std::make_unique<TerminalRenderer>(inFd, outFd);
            keyboardFd_ = inFd;
        } catch (...) {
            // No terminal description can be used: the run goes on headless.
            renderer_.reset();
            keyboardFd_ = -1;
            reportError("vantrell: the local screen cannot be drawn on this terminal; running without it");
        }
    }
}

// The renderer still needs the terminal while it restores it, so the descriptor is closed
// afterwards.
RealMachine::~RealMachine() {
    restoreTerminal();
    if (ownedTtyFd_ >= 0) ::close(ownedTtyFd_);
}

// A draw that comes too early is skipped, not queued: screen_ keeps its content for a later call.
// After a draw at 1000 ms, a call at 1020 is dropped and one at 1030 draws, while `now` draws at
// either time.
void RealMachine::present(bool now) {
    if (!renderer_) return;
    const std::int64_t t = steadyMillis();
    if (!now && t - lastDrawMillis_ < kDrawIntervalMillis) return;
    lastDrawMillis_ = t;
    renderer_->draw(screen_);
}

// With `revents` at 0 nobody has polled yet, so the method looks for itself without waiting;
// wait() passes on what its own poll found.
void RealMachine::readKeyboard(short revents) {
    if (keyboardFd_ < 0) return;
    if (revents == 0) {
        pollfd fd{keyboardFd_, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) return;
        revents = fd.revents;
    }
    // A hang-up together with POLLIN still has bytes to be read, so the keyboard is not given up
    // before they are.
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
        // The sysop's terminal went away: go on headless.
        keyboardFd_ = -1;
        return;
    }
    char bytes[256];
    const ssize_t n = ::read(keyboardFd_, bytes, sizeof bytes);
    // End of input or a lasting error gives the keyboard up; an interrupted or empty read keeps it
    // for the next look.
    if (n > 0) {
        decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), steadyMillis());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        keyboardFd_ = -1;
    }
}

std::vector<PcKey> RealMachine::takeKeys() {
    // Between waits the keyboard is looked at every few milliseconds; a wait
    // reads it as soon as a key comes.
    const std::int64_t now = steadyMillis();
    if (now - lastKeyboardPollMillis_ >= kKeyboardPollMillis) {
        lastKeyboardPollMillis_ = now;
        readKeyboard(0);
    }
    if (decoder_.empty()) return {};
    return decoder_.take(steadyMillis());
}

// Serves lines from scriptBuffer_ and reads more when it holds no complete one. An unfinished last
// line is returned once the input has ended. No value means the end of input or a waiting signal,
// which is left for takeSignal(); a partial line then stays in the buffer.
std::optional<std::string> RealMachine::readScriptLine() {
    for (;;) {
        if (const std::size_t end = scriptBuffer_.find('\n'); end != std::string::npos) {
            std::string line = scriptBuffer_.substr(0, end);
            scriptBuffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (scriptEnded_) {
            if (scriptBuffer_.empty()) return std::nullopt;
            std::string line;
            line.swap(scriptBuffer_);
            return line;
        }
        // Wait for input or a signal: a read alone would be restarted after
        // the signal and keep the utility waiting.
        pollfd fds[2] = {{0, POLLIN, 0}, {signalFd(), POLLIN, 0}};
        if (::poll(fds, signalFd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            scriptEnded_ = true;
            continue;
        }
        if (signalPending()) return std::nullopt;
        // After an interrupted poll the events are still the zeros set above, so the loop starts
        // again instead of risking a read that blocks.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char bytes[4096];
        const ssize_t n = ::read(0, bytes, sizeof bytes);
        if (n > 0) {
            scriptBuffer_.append(bytes, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            scriptEnded_ = true;
        }
    }
}

// The lines are awaited one after another, each with its own limit: 1000 ms for CTS and 500 for
// DSR may take 1500 in all. A limit of zero or less skips its line, and one that runs out raises
// error 24.
void RealMachine::waitForModemLines(SerialPort& line, const SerialSettings& settings) {
    struct Watch {
        int millis;
        std::uint8_t bit;
    };
    for (const Watch watch : {Watch{settings.ctsTimeoutMs, msr::kCts}, Watch{settings.dsrTimeoutMs, msr::kDsr},
                              Watch{settings.cdTimeoutMs, msr::kDcd}}) {
        if (watch.millis <= 0) continue;
        const std::int64_t deadline = steadyMillis() + watch.millis;
        while ((line.modemStatus() & watch.bit) == 0) {
            if (steadyMillis() >= deadline) throw RunTimeError{24};
            ::poll(nullptr, 0, 10);
        }
    }
}

// The modem lines are awaited on the bare port, before it is buffered. If that times out, the
// exception passes through here and the unique_ptr releases the port.
std::unique_ptr<SerialPort> RealMachine::openSerial(const SerialSettings& settings) {
    if (settings.port < 1 || settings.port > 4) throw RunTimeError{64};
    const PortTarget& target = options_.ports.forPort(settings.port);
    std::unique_ptr<SerialPort> line =
        target.stdio ? openStdioSerialPort(0, 1) : openTtySerialPort(target.device, settings);
    waitForModemLines(*line, settings);
    return std::make_unique<BufferedSerialPort>(std::move(line));
}

ClockReading RealMachine::clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Rounds to the nearest second: 12:00:00.4 reads as 12:00:00, and 12:00:00.5 as 12:00:01.
    const time_t rounded = now.tv_sec + (now.tv_nsec >= 500'000'000 ? 1 : 0);
    // The door reads the clock at every output line; the calendar only
    // changes with the second.
    if (rounded == lastClock_.epochSeconds && lastClockValid_) return lastClock_;
    tm local{};
    ::localtime_r(&rounded, &local);
    ClockReading reading;
    reading.epochSeconds = static_cast<std::int64_t>(rounded);
    reading.year = local.tm_year + 1900;
    reading.month = local.tm_mon + 1;
    reading.day = local.tm_mday;
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    reading.second = local.tm_sec;
    lastClock_ = reading;
    lastClockValid_ = true;
    return reading;
}

// Keys and pending drawing are dealt with here; a signal or a ready line just ends the sleep and
// is left to the caller. Four entries suffice, one for each source. The keyboard must stay first,
// because the check after the poll takes fds[0] to be its entry.
void RealMachine::wait(SerialPort* line, bool wantWrite, int maxMillis) {
    pollfd fds[4];
    nfds_t count = 0;
    if (keyboardFd_ >= 0) fds[count++] = pollfd{keyboardFd_, POLLIN, 0};
    if (signalFd() >= 0) fds[count++] = pollfd{signalFd(), POLLIN, 0};
    if (line) {
        const int fd = wantWrite ? line->outputFd() : line->inputFd();
        if (fd >= 0) fds[count++] = pollfd{fd, static_cast<short>(wantWrite ? POLLOUT : POLLIN), 0};
    }
    // Drawn output the sysop's terminal has not taken yet goes on when it can.
    const int drawingFd = renderer_ ? renderer_->pendingOutputFd() : -1;
    if (drawingFd >= 0) fds[count++] = pollfd{drawingFd, POLLOUT, 0};
    // A negative limit becomes 0, since poll would otherwise wait without end. The decoder's own
    // time limit can shorten the sleep: with 500 ms asked for and 40 left there, the poll lasts at
    // most 40.
    int timeout = maxMillis < 0 ? 0 : maxMillis;
    if (const int escape = decoder_.millisUntilTimeout(steadyMillis()); escape >= 0 && escape < timeout) {
        timeout = escape;
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready > 0 && keyboardFd_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        readKeyboard(fds[0].revents);
    }
    if (drawingFd >= 0) renderer_->flushPending();
}

int RealMachine::takeSignal() { return takeTerminationSignal(); }

// Lends the terminal to a shell and waits for it to end. The report pipe tells whether exec
// worked: success closes the child's end, and the parent reads 0 bytes; failure sends errno, and a
// full int arrives. The renderer is resumed before an error is thrown.
void RealMachine::runShell() {
    if (renderer_) renderer_->suspend();
    const std::string shell = shellPath();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (renderer_) renderer_->resume();
        throw RunTimeError{7};
    }
    // Set before the fork, so that the quit key does not end the door once the shell runs. Ignored
    // signals stay ignored through exec, which is why the child sets the default actions again.
    ignoreInterruptKeys(true);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (keyboardFd_ >= 0 && keyboardFd_ != 0) {
            ::dup2(keyboardFd_, 0);
            ::dup2(keyboardFd_, 1);
            ::dup2(keyboardFd_, 2);
        }
        const char* argv[] = {shell.c_str(), nullptr};
        ::execv(shell.c_str(), const_cast<char* const*>(argv));
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    // Were the parent's write end still open, the read below would not end after a successful
    // exec.
    int execError = 0;
    bool failed = child < 0;
    if (!failed) {
        ssize_t n;
        do {
            n = ::read(report[0], &execError, sizeof execError);
        } while (n < 0 && errno == EINTR);
        failed = n == static_cast<ssize_t>(sizeof execError);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    ignoreInterruptKeys(false);
    if (renderer_) renderer_->resume();
    // Puts the last draw far enough back for the next present() to draw without `now`.
    lastDrawMillis_ = -1000;
    if (failed) throw RunTimeError{child < 0 ? 7 : 5};
}

void RealMachine::bell() {
    if (renderer_) renderer_->bell();
}

void RealMachine::writeTranscript() {
    // Headless: what the screen showed, as text, for logs and scripted runs.
    if (stdoutIsCaller_) return;
    int last = PcScreen::kRows;
    while (last > 0 && screen_.rowText(last).find_first_not_of(' ') == std::string::npos) --last;
    std::string text;
    for (int r = 1; r <= last; ++r) {
        std::string row = screen_.rowText(r);
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0: the whole row is erased
        // and a bare newline remains.
        row.erase(row.find_last_not_of(' ') + 1);
        for (unsigned char c : row) appendUtf8(text, cp437ToUnicode(c));
        text += '\n';
    }
    writeAll(1, text);
}

// The flag makes a second call, such as the destructor's, do nothing. Held errors come last, when
// the terminal has been given back or the transcript is out.
void RealMachine::restoreTerminal() {
    if (restored_) return;
    restored_ = true;
    if (renderer_) {
        renderer_->draw(screen_);
        renderer_->restore();
    } else {
        writeTranscript();
    }
    for (const std::string& message : errors_) writeAll(2, message + "\n");
    errors_.clear();
}

// While the screen is still being drawn, a message would land in the middle of it, so it is kept
// until restoreTerminal().
void RealMachine::reportError(const std::string& message) {
    if (restored_) {
        writeAll(2, message + "\n");
    } else {
        errors_.push_back(message);
    }
}

}  // namespace vantrell::platform
