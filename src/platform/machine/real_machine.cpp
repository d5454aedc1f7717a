#include "platform/machine/real_machine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/machine/fatal_restorers.hpp"
#include "platform/base/coarse_clock.hpp"
#include "platform/console/console_server.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/base/inherited_descriptors.hpp"
#include "model/ascii_case.hpp"
#include "model/cp437.hpp"
#include "model/utf8_cp437.hpp"
#include "model/errors.hpp"
#include "runtime/buffered_serial_port.hpp"
#include "runtime/utf8_caller_line.hpp"
#include "platform/line/serial_stdio.hpp"
#include "platform/line/serial_telnet.hpp"
#include "platform/line/serial_tty.hpp"
#include "platform/process/signals.hpp"
#include "platform/process/sysop_shell.hpp"
#include "platform/terminal/terminal_identity.hpp"
#include "platform/screen/terminal_renderer.hpp"
#include "platform/files/text_file.hpp"

namespace vantrell::platform {

using model::PcKey;
using model::PcScreen;
using model::PortMap;
using model::PortTarget;
using model::RunTimeError;
using model::SerialSettings;
using model::concerning;
using model::cp437ToUnicode;
using runtime::ClockReading;
using runtime::SerialPort;

namespace {

using model::timing::kDrawIntervalMillis;
using model::timing::kKeyboardPollMillis;

// What the board's command line says the caller's socket carries, for a
// board whose node serves telnet callers and passed-through SSH or RLogin
// ones alike: "telnet", or "raw" (also "ssh", "rlogin", "socket"), in any
// letter case. Unset or empty leaves the line as the files give it.
constexpr const char* kProtocolVariable = "VANTRELL_PROTOCOL";

std::optional<bool> rawSocketAsked() {
    const char* value = std::getenv(kProtocolVariable);
    if (!value || !*value) return std::nullopt;
    const std::string word = model::upperCasedAscii(value);
    if (word == "TELNET") return false;
    if (word == "RAW" || word == "SSH" || word == "RLOGIN" || word == "SOCKET") return true;
    throw RunTimeError{model::kBadFileName, std::string(kProtocolVariable) + "=" + value +
                                                " (telnet or raw: what the caller's socket carries)"};
}

// The buffered line's clock, signal count and output wait.
class RealLineSystem final : public runtime::LineSystem {
public:
    std::int64_t millis() override { return coarseMillis(); }
    unsigned signalsSeen() override { return terminationSignalsSeen(); }
    void waitWritable(int fd, int maxMillis) override {
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, maxMillis);
    }
};

RealLineSystem lineSystem;

bool isOpenSocket(int fd) { return isInheritedOpen(fd) && isSocket(fd); }

void writeCauseLogLines(const std::string& text) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const std::string stamp = model::causeLogStamp(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                                                   local.tm_min, local.tm_sec);
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines += stamp + text.substr(start, end - start) + "\r\n";
        start = end + 1;
    }
    if (lines.empty()) return;
    try {
        // What standard error may not take goes beside the error log.
        appendLogLine(std::string(model::kCauseLogName), lines, model::kCauseLogMode);
    } catch (const RunTimeError&) {
        // Nowhere else may take it: the caller must not.
    }
}

// A background job keeps out of its terminal's way; a look or a mode change
// there must not stop it while the caller waits.
void keepRunningInTheBackground() {
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
}

// A socket that waits for connections carries no caller: reading it would
// fail at once and look like a lost carrier.
bool isListeningSocket(int fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

// A connected socket the board passed: a caller's connection.
bool isConnection(int fd) {
    if (!isOpenSocket(fd) || isListeningSocket(fd)) return false;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

}  // namespace

RealMachine::RealMachine(Options options) : options_(std::move(options)) {
    spareFd_ = ::open("/", O_PATH | O_CLOEXEC);
    installSignalHandlersThatRestore();
    if (options_.offerConsole) {
        std::string whyNot;
        consoles_ = ConsoleServer::listenHere(screen_, whyNot);
        if (!consoles_) note(whyNot);
        if (consoles_) setDescriptorRelief([this] { return giveUpConsoles(); });
    }
    if (options_.callerRun) {
        // Whose terminal standard input and output are shows only when the
        // caller's line is known (a ports map or a board's descriptor may
        // name this very terminal): nothing is drawn until then, and the
        // reports keep off what may be the caller's line.
        chooseSysopCandidate();
        // In a run a board started, a port vantrell.ports does not name
        // takes standard input/output too.
        if (!ttyMayBeTheSysops_) options_.stdioMayBeCaller = true;
        if (options_.stdioMayBeCaller) {
            stdoutIsCaller_ = true;
            stderrIsCaller_ = maySameTerminal(2, 0) || maySameTerminal(2, 1);
        }
        sysopTerminalUndecided_ = true;
        return;
    }
    // LOCAL and the utilities have no caller and draw on the terminal they
    // were started on, unless they were started as a background job.
    if (inBackgroundOf(0) || inBackgroundOf(1)) {
        keepRunningInTheBackground();
        return;
    }
    if (::isatty(0) && ::isatty(1)) startRenderer(0, 1);
    // A board that runs LOCAL on a pty of its own gives its caller no shell.
    shellAllowed_ = mayBeTheSysops(0, options_.ports.localScreen);
}

void RealMachine::chooseSysopCandidate() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    if (inBackgroundOf(tty)) keepRunningInTheBackground();
    // A board's forkpty, script or socat runs the door in its session's
    // first group, on a pty whose far end may be the caller: only a shell
    // with job control (or the sysop's word for a console of their own)
    // makes the terminal the sysop's.
    ttyMayBeTheSysops_ = mayBeTheSysops(tty, options_.ports.localScreen);
    ownedTtyFd_ = tty;
}

void RealMachine::decideSysopTerminal(const std::vector<int>& callerFds, bool callerOnStdio) {
    if (!sysopTerminalUndecided_) return;
    sysopTerminalUndecided_ = false;
    auto callers = [&callerFds](int fd) {
        return std::any_of(callerFds.begin(), callerFds.end(),
                           [fd](int caller) { return maySameTerminal(fd, caller); });
    };
    stdoutIsCaller_ = callerOnStdio || callers(1);
    stderrIsCaller_ = callers(2);
    const int tty = ownedTtyFd_;
    if (tty < 0) return;
    // Drawn on only when the kernel proves it is another terminal than the
    // caller's, whatever vantrell.ports says.
    if (!ttyMayBeTheSysops_ || !knownTerminal(tty) || callers(tty)) {
        // What may be the caller's terminal gets nothing of the door's own:
        // no transcript, no report.
        stdoutIsCaller_ = stdoutIsCaller_ || maySameTerminal(1, tty);
        stderrIsCaller_ = stderrIsCaller_ || maySameTerminal(2, tty);
        ::close(std::exchange(ownedTtyFd_, -1));
        return;
    }
    sysopTerminal_ = true;
    shellAllowed_ = true;
    startRenderer(tty, tty);
    lastDrawMillis_ = -1000;
}

void RealMachine::beginLocalRun(const std::string& dropFilePath) {
    decideSysopTerminal({}, false);
    if (renderer_) return;
    throw RunTimeError{model::kBadFileNumber,
                       dropFilePath + " marks the run local, and the door has no sysop's terminal to run it on " +
                           "(a board that runs the door on standard input/output, on a pty of its own, needs a line " +
                           "COM0=stdio in vantrell.ports; a board on a console of the sysop's own, LOCALSCREEN=ON)"};
}

void RealMachine::startRenderer(int inFd, int outFd) {
    try {
        renderer_ = std::make_unique<TerminalRenderer>(inFd, outFd);
        keyboardFd_ = inFd;
        screenFd_ = outFd;
    } catch (const RunTimeError& failure) {
        // The run goes on headless, and the sysop learns why.
        renderer_.reset();
        keyboardFd_ = screenFd_ = -1;
        if (failure.number == model::kTooManyFiles) {
            screenLacksDescriptors();
        } else {
            note("vantrell: the local screen cannot be drawn on this terminal; running without it");
        }
    } catch (...) {
        renderer_.reset();
        keyboardFd_ = screenFd_ = -1;
        note("vantrell: the local screen cannot be drawn on this terminal; running without it");
    }
}

RealMachine::~RealMachine() {
    setDescriptorRelief(nullptr);
    restoreTerminal();
    if (ownedTtyFd_ >= 0) ::close(ownedTtyFd_);
    if (spareFd_ >= 0) ::close(spareFd_);
}

bool RealMachine::giveUpConsoles() {
    if (!consoles_) return false;
    consoles_.reset();
    note("vantrell: the console closes: too many open files (error 67, Too many files); the run goes on without it");
    return true;
}

void RealMachine::screenLacksDescriptors() {
    screenLackedDescriptors_ = true;
    // A LOCAL run fails for it at its start instead.
    if (options_.localRun) return;
    note(
        "vantrell: the local screen cannot be drawn: too many open files (error 67, Too many files); running without "
        "it");
}

void RealMachine::beginSysopsRun() {
    if (renderer_ || !screenLackedDescriptors_) return;
    // The console is what goes first: with its descriptors back the screen
    // may start after all.
    screenLackedDescriptors_ = false;
    if (giveUpConsoles()) startRenderer(0, 1);
    if (renderer_) return;
    // The screen is all a LOCAL run has: without it the run would show
    // nothing until its time ran out.
    throw RunTimeError{model::kTooManyFiles, "the local screen"};
}

void RealMachine::present(bool now) {
    const bool consoles = consoles_ && consoles_->anyAttached();
    if (!renderer_ && !consoles) return;
    const std::int64_t t = steadyMillis();
    if (!now && t - lastDrawMillis_ < kDrawIntervalMillis) return;
    lastDrawMillis_ = t;
    if (renderer_) renderer_->draw(screen_);
    if (consoles) consoles_->publish();
}

void RealMachine::readKeyboard(short revents) {
    if (keyboardFd_ < 0) return;
    if (revents == 0) {
        pollfd fd{keyboardFd_, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) return;
        revents = fd.revents;
    }
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
        // The sysop's terminal went away: go on headless.
        keyboardFd_ = -1;
        return;
    }
    char bytes[256];
    const ssize_t n = ::read(keyboardFd_, bytes, sizeof bytes);
    if (n > 0) {
        decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), steadyMillis());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        keyboardFd_ = -1;
    }
}

namespace {

using model::isShellKey;

}  // namespace

std::vector<PcKey> RealMachine::takeKeys() {
    // Between waits the keyboard and the consoles are looked at every few
    // milliseconds; a wait reads them as soon as a key comes.
    const std::int64_t now = steadyMillis();
    if (now - lastKeyboardPollMillis_ >= kKeyboardPollMillis) {
        lastKeyboardPollMillis_ = now;
        readKeyboard(0);
        if (consoles_) consoles_->serveNow();
    }
    std::vector<PcKey> keys;
    if (!decoder_.empty()) keys = decoder_.take(steadyMillis());
    for (const PcKey& key : keys) {
        if (isShellKey(key)) shellKeySource_ = 0;
    }
    if (consoles_) {
        // A console is one more local keyboard: its keys follow the ones
        // typed here.
        for (ConsoleServer::Key& key : consoles_->takeKeys()) {
            if (isShellKey(key.key)) shellKeySource_ = key.console;
            keys.push_back(std::move(key.key));
        }
    }
    return keys;
}

std::optional<std::string> RealMachine::readScriptLine() {
    constexpr std::size_t kMostScriptLineBytes = 64 * 1024;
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
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char bytes[4096];
        const ssize_t n = ::read(0, bytes, sizeof bytes);
        if (n > 0) {
            scriptBuffer_.append(bytes, static_cast<std::size_t>(n));
            // Only the start of a line longer than any answer is kept, so
            // input without line ends cannot take all memory.
            const std::size_t lineEnd = scriptBuffer_.rfind('\n');
            const std::size_t lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
            if (scriptBuffer_.size() - lineStart > kMostScriptLineBytes) {
                scriptBuffer_.resize(lineStart + kMostScriptLineBytes);
            }
        } else if (n == 0 || errno != EINTR) {
            scriptEnded_ = true;
        }
    }
}

std::unique_ptr<SerialPort> RealMachine::openSerial(const SerialSettings& settings) {
    switch (settings.handover) {
        case model::Handover::Door32: return openInheritedLine(settings);
        case model::Handover::LocalMarker:
            if (!options_.ports.local) throw RunTimeError{model::kBadFileName};
            return openTarget(*options_.ports.local, settings, -1);
        case model::Handover::ComPort: break;
    }
    if (settings.port < 1 || settings.port > 4) throw RunTimeError{model::kBadFileName};
    // A board that runs the door on a line of its own hands it over on
    // standard input/output; the port's default device is for a door a
    // sysop's shell started, as on the board of old.
    if (!options_.ports.named[static_cast<std::size_t>(settings.port - 1)] && !ttyMayBeTheSysops_) {
        return openHandedLine(settings);
    }
    return openTarget(options_.ports.forPort(settings.port), settings, -1);
}

std::unique_ptr<SerialPort> RealMachine::openHandedLine(const SerialSettings& settings) {
    const std::string port = "COM" + std::to_string(settings.port);
    switch (standardInputKind()) {
        case StandardInput::Bytes: return openTarget(PortTarget{model::LineKind::Stdio, ""}, settings, -1);
        case StandardInput::Serial: return adoptTtyLine(0, settings, "standard input", true);
        case StandardInput::Console: break;
        case StandardInput::Nothing:
            throw RunTimeError{model::kBadFileNumber,
                               port +
                                   ": vantrell.ports names no line for it, and the board handed the door none "
                                   "(standard input is /dev/null or a file): a board that hands the caller over "
                                   "needs it on standard input/output, for WWIV's socket chains `exec vantrell "
                                   "van20.cfg <&%H >&%H` with " +
                                   port + "=telnet in vantrell.ports"};
    }
    // A board on a console of its own with a real modem: the port's device.
    return openTarget(options_.ports.forPort(settings.port), settings, -1);
}

std::unique_ptr<SerialPort> RealMachine::openTarget(const PortTarget& target, const SerialSettings& settings,
                                                    int boardSocket) {
    using model::LineKind;
    const bool onStdio = target.kind != LineKind::Device && boardSocket < 0;
    const std::string name = target.kind == LineKind::Device   ? target.device
                             : boardSocket >= 0                ? "descriptor " + std::to_string(boardSocket)
                             : target.kind == LineKind::Telnet ? "telnet"
                             : target.kind == LineKind::Socket ? "socket"
                                                               : "stdio";
    // Reading /dev/null would pass for a caller who hung up at once: the
    // board handed the caller over some other way.
    if (onStdio && standardInputIsNull()) {
        throw RunTimeError{model::kBadFileNumber,
                           name +
                               ": standard input is /dev/null, no caller's line (a board that hands the caller's "
                               "socket to the door on a descriptor, as WWIV's socket chains do, needs it on "
                               "standard input/output: `exec vantrell van20.cfg <&%H >&%H`, with telnet as the "
                               "port's line in vantrell.ports)"};
    }
    return concerning(name, [&] {
        std::unique_ptr<SerialPort> line;
        if (target.kind == LineKind::Device) {
            // A line that came without a speed (a DOOR32.SYS of a telnet
            // board) has none to set a serial device to.
            if (settings.speed == 0) throw RunTimeError{model::kBadFileName};
            line = openTtySerialPort(target.device, settings);
        } else {
            const int in = onStdio ? 0 : boardSocket;
            const int out = onStdio ? 1 : boardSocket;
            // A socket carries telnet or, passed through, the caller's bytes;
            // the board's command line may say which for this call.
            bool telnet = target.kind == LineKind::Telnet;
            if (target.kind != LineKind::Stdio) {
                if (const std::optional<bool> raw = rawSocketAsked()) telnet = !*raw;
            }
            line = telnet ? openTelnetSerialPort(in, out) : openStdioSerialPort(in, out);
        }
        // Whose terminal is whose shows only now: a device path may name this
        // very terminal under any of its names.
        decideSysopTerminal({line->inputFd(), line->outputFd()}, onStdio);
        return buffered(std::move(line));
    });
}

std::unique_ptr<SerialPort> RealMachine::openInheritedLine(const SerialSettings& settings) {
    // The sysop's DOOR32= line wins over what the board wrote.
    if (options_.ports.door32) {
        const PortTarget& target = *options_.ports.door32;
        const int handle = settings.inheritedHandle;
        // A raw socket is the descriptor the board named, when it is one.
        const bool named = target.kind == model::LineKind::Socket && isOpenSocket(handle);
        return openTarget(target, settings, named ? handle : -1);
    }
    const int handle = settings.inheritedHandle;
    const std::string remedy =
        " (a board that hands the caller over on standard input/output needs a line "
        "DOOR32=stdio or DOOR32=telnet in vantrell.ports)";
    if (settings.inheritedCommType != 0 && settings.unreadableHandle) {
        // Named as the file has it: a -1 of the door's own would hide what
        // the board wrote.
        throw RunTimeError{model::kBadFileNumber, "descriptor \"" + *settings.unreadableHandle +
                                                      "\" named in DOOR32.SYS is not a number" + remedy};
    }
    // Comm type 0 with nothing on standard input and the caller's connection
    // named (WWIV's socket chains): that connection, telnet as the board's.
    if (settings.inheritedCommType == 0 && standardInputKind() == StandardInput::Nothing && isConnection(handle)) {
        return openTarget(PortTarget{model::LineKind::Telnet, ""}, settings, handle);
    }
    // Comm type 0, and a socket the board did not hand over (handle -1): the
    // caller is on standard input/output and the board does the telnet.
    if (settings.inheritedCommType == 0 || (settings.inheritedCommType == 2 && handle < 0)) {
        return openTarget(PortTarget{model::LineKind::Stdio, ""}, settings, -1);
    }
    const std::string descriptor = "descriptor " + std::to_string(handle) + " named in DOOR32.SYS";
    // Only what the board passed: a number it never handed over may be one
    // of the door's own descriptors by now.
    const bool open = isInheritedOpen(handle);
    if (!open) throw RunTimeError{model::kBadFileNumber, descriptor + " is not open" + remedy};
    if (settings.inheritedCommType == 2) {
        if (!isSocket(handle)) throw RunTimeError{model::kBadFileNumber, descriptor + " is not a socket" + remedy};
        if (isListeningSocket(handle)) {
            throw RunTimeError{model::kBadFileNumber,
                               descriptor +
                                   " is a listening socket, not a connection (the board must hand over the "
                                   "caller's connection, the socket accept() gave it)"};
        }
        // Synchronet's socket doors get its passthru socket: its own side
        // speaks telnet (or SSH, RLogin) with the caller.
        return openTarget(PortTarget{settings.bareSocket ? model::LineKind::Socket : model::LineKind::Telnet, ""},
                          settings, handle);
    }
    return adoptTtyLine(handle, settings, descriptor, false);
}

std::unique_ptr<SerialPort> RealMachine::adoptTtyLine(int handle, const SerialSettings& settings,
                                                      const std::string& subject, bool onStdio) {
    return concerning(subject, [&] {
        if (settings.speed == 0) throw RunTimeError{model::kBadFileName};
        std::unique_ptr<SerialPort> line = adoptTtySerialPort(handle, settings);
        // A board may hand its descriptor over as standard input/output as
        // well, or open it on the door's own terminal: it is then the
        // caller's, never the sysop's screen or where reports go.
        decideSysopTerminal({handle, line->inputFd()}, onStdio);
        return buffered(std::move(line));
    });
}

std::unique_ptr<SerialPort> RealMachine::buffered(std::unique_ptr<SerialPort> line) const {
    // The door speaks code page 437; a caller's terminal that takes UTF-8
    // gets it below the send buffer, so every way of sending is converted.
    if (options_.ports.utf8Caller) line = runtime::utf8CallerLine(std::move(line));
    return std::make_unique<runtime::BufferedSerialPort>(std::move(line), lineSystem);
}

ClockReading RealMachine::clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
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

std::int64_t RealMachine::steadyMillis() { return coarseMillis(); }

void RealMachine::wait(SerialPort* line, bool outputOnly, int maxMillis) {
    struct Waited {
        SerialPort* line;
        short inputEvents = 0;
        ~Waited() {
            if (!line) return;
            line->wokenBy(inputEvents);
            line->waited();
        }
    } waited{line};
    const std::int64_t deadline = steadyMillis() + (maxMillis < 0 ? 0 : maxMillis);
    for (;;) {
        pollfd fds[6 + ConsoleServer::kMostPollEntries];
        int count = 0;
        int keyboard = -1, signals = -1, input = -1, output = -1, modem = -1, drawing = -1;
        if (keyboardFd_ >= 0) fds[keyboard = count++] = pollfd{keyboardFd_, POLLIN, 0};
        if (signalFd() >= 0) fds[signals = count++] = pollfd{signalFd(), POLLIN, 0};
        int timeout = static_cast<int>(std::max<std::int64_t>(0, deadline - steadyMillis()));
        if (line) {
            if (const int fd = line->inputFd(); fd >= 0 && !outputOnly) fds[input = count++] = pollfd{fd, POLLIN, 0};
            // Output held back goes out as the line takes it, whatever the
            // wait is for: a slow caller gets the prompt as soon as it can.
            if (const int fd = line->outputFd(); fd >= 0 && line->outputPending()) {
                fds[output = count++] = pollfd{fd, POLLOUT, 0};
            }
            if (const int fd = line->modemChangeFd(); fd >= 0) fds[modem = count++] = pollfd{fd, POLLIN, 0};
            if (const int recheck = line->modemRecheckMillis(); recheck >= 0 && recheck < timeout) timeout = recheck;
        }
        // Drawn output the sysop's terminal has not taken yet goes on when it
        // has room; that alone wakes no one.
        if (const int fd = renderer_ ? renderer_->pendingOutputFd() : -1; fd >= 0) {
            fds[drawing = count++] = pollfd{fd, POLLOUT, 0};
        }
        if (const int escape = decoder_.millisUntilTimeout(steadyMillis()); escape >= 0 && escape < timeout) {
            timeout = escape;
        }
        // Consoles share this one wait: a key from one ends it, the rest
        // (a new console, room for a screen) is served and the wait goes on.
        const int firstConsole = count;
        if (consoles_) count += consoles_->fillPoll(fds + count);
        waited.inputEvents = 0;
        if (::poll(fds, static_cast<nfds_t>(count), timeout) <= 0) return;
        waited.inputEvents = input >= 0 ? fds[input].revents : short{0};
        auto fired = [&fds](int index, short events) { return index >= 0 && (fds[index].revents & events) != 0; };
        bool woken = false;
        if (fired(keyboard, POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            readKeyboard(fds[keyboard].revents);
            woken = true;
        }
        if (fired(modem, POLLIN)) {
            line->takeModemChange();
            woken = true;
        }
        woken = woken || fired(signals, POLLIN) || fired(input, POLLIN | POLLHUP | POLLERR);
        if (fired(output, POLLOUT | POLLHUP | POLLERR)) {
            line->flush();
            // Room to write is what a sender waits for; a wait for input
            // sleeps on once the line has what it can take.
            woken = woken || outputOnly;
        }
        if (fired(drawing, POLLOUT | POLLHUP | POLLERR)) renderer_->flushPending();
        if (consoles_ && consoles_->serve(fds + firstConsole, count - firstConsole)) woken = true;
        if (woken || steadyMillis() >= deadline) return;
    }
}

int RealMachine::takeSignal() { return takeTerminationSignal(); }

bool RealMachine::shellAvailable() { return localShellAvailable() || (consoles_ && consoles_->anyAttached()); }

bool RealMachine::localShellAvailable() {
    if (!shellAllowed_ || keyboardFd_ < 0 || screenFd_ < 0) return false;
    // A terminal that hung up (a dropped ssh session) has nobody at it.
    pollfd fds[2] = {{keyboardFd_, POLLIN, 0}, {screenFd_, POLLOUT, 0}};
    const nfds_t count = keyboardFd_ == screenFd_ ? 1 : 2;
    if (::poll(fds, count, 0) < 0) return errno == EINTR;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
}

void RealMachine::runShell() {
    // The shell goes where Alt-D was pressed: a console runs it on its own
    // terminal while the door waits for it; failing that, the local
    // terminal, and failing that any console.
    int console = consoles_ && shellKeySource_ > 0 && consoles_->attached(shellKeySource_) ? shellKeySource_ : -1;
    if (console < 0 && !localShellAvailable() && consoles_) console = consoles_->someConsole();
    if (console > 0) {
        // The console shows the shell's banner before its shell starts.
        present(true);
        consoles_->runShellOn(console, signalFd());
        lastDrawMillis_ = -1000;
        return;
    }
    // Consoles watch the banner while the local shell runs, even when the
    // last draw was a moment ago.
    if (consoles_) consoles_->publish();
    runLocalShell();
}

void RealMachine::runLocalShell() {
    // Never on the caller's descriptors: with no sysop's terminal there is
    // no shell.
    if (!localShellAvailable()) return;
    if (renderer_) renderer_->suspend();
    // Leaving curses may have left an alternate screen, and the banner with
    // it: the sysop's screen shows it again before the shell starts.
    const ShellRun run = runSysopShell(keyboardFd_, screenFd_, screenAboveCursor(screen_, screenFd_));
    if (renderer_) renderer_->resume();
    lastDrawMillis_ = -1000;
    if (run == ShellRun::EndedBySignal) {
        // Said after the run, beside how it ended; the signal itself ends
        // the run at the next step.
        note(pendingHangUpOrTermination() == SIGHUP ? "vantrell: hung up while the shell ran; the shell was ended"
                                                    : "vantrell: told to end while the shell ran; the shell was ended");
    }
    if (run == ShellRun::NotStarted) throw RunTimeError{model::kOutOfMemory};
    if (run == ShellRun::NotExecuted) throw RunTimeError{model::kIllegalFunctionCall};
}

void RealMachine::bell() {
    if (renderer_) renderer_->bell();
    if (consoles_) consoles_->bell();
}

void RealMachine::writeTranscript() {
    // Headless: what the screen showed, as text, for scripted runs. A
    // caller's run keeps it off anything but the sysop's own terminal: a
    // board's log or its caller would get 25 rows of screen every call.
    if (stdoutIsCaller_ || (options_.callerRun && !sysopTerminal_)) return;
    int last = PcScreen::kRows;
    while (last > 0 && screen_.rowText(last).find_first_not_of(' ') == std::string::npos) --last;
    std::string text;
    for (int r = 1; r <= last; ++r) {
        std::string row = screen_.rowText(r);
        row.erase(row.find_last_not_of(' ') + 1);
        for (const char c : row) model::appendUtf8(text, cp437ToUnicode(static_cast<std::uint8_t>(c)));
        text += '\n';
    }
    writeAll(1, text);
}

bool RealMachine::standardErrorAllowed() const {
    // Standard error on the caller's line would put the door's words into
    // the caller's bytes.
    if (stderrIsCaller_) return false;
    return !options_.callerRun || sysopTerminal_ || standardErrorIsALog();
}

void RealMachine::reportBeforeStart(const std::string& message) {
    // The rule of a run's start, with no caller's line known yet: the
    // controlling terminal of a job-control shell's foreground job.
    const bool sysops = mayBeTheSysops(2, false);
    if (sysops || standardErrorIsALog()) {
        writeAll(2, message + "\n");
    } else {
        writeCauseLogLines(message);
    }
}

void RealMachine::writeStandardError(const Message& message) const {
    if (standardErrorAllowed()) {
        writeAll(2, message.text + "\n");
    } else if (options_.callerRun && !message.logged) {
        writeCauseLogLines(message.text);
    }
}

void RealMachine::restoreTerminal() {
    if (restored_) return;
    restored_ = true;
    // A run that ended before its line was known still shows its last
    // screen, where that is proven to be the sysop's.
    if (options_.stdioMayBeCaller) {
        decideSysopTerminal({0, 1}, true);
    } else {
        decideSysopTerminal({}, false);
    }
    if (renderer_) {
        renderer_->draw(screen_);
        renderer_->restore();
    } else {
        writeTranscript();
    }
    if (consoles_) consoles_->finish();
    for (const Message& message : errors_) writeStandardError(message);
    errors_.clear();
}

bool RealMachine::stderrIsTheSysops() const {
    return sysopTerminal_ && !stderrIsCaller_ && ::isatty(2) && knownTerminal(2);
}

void RealMachine::reportError(const std::string& message) {
    // The door reports a failure before it logs it (the error trap): the
    // log gets the descriptor held for it.
    if (spareFd_ >= 0) ::close(std::exchange(spareFd_, -1));
    note(message);
}

void RealMachine::reportLoggedError(const std::string& message) {
    if (spareFd_ >= 0) ::close(std::exchange(spareFd_, -1));
    note(message, true);
}

void RealMachine::note(const std::string& message, bool logged) {
    if (restored_) {
        writeStandardError(Message{message, logged});
    } else {
        errors_.push_back(Message{message, logged});
    }
}

}  // namespace vantrell::platform
