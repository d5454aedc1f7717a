#include "platform/machine/real_machine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "model/cp437.hpp"
#include "model/errors.hpp"
#include "model/utf8_cp437.hpp"
#include "platform/base/coarse_clock.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/console/console_server.hpp"
#include "platform/files/text_file.hpp"
#include "platform/machine/event_loop.hpp"
#include "platform/machine/fatal_restorers.hpp"
#include "platform/process/signals.hpp"
#include "platform/process/sysop_shell.hpp"
#include "platform/terminal/terminal_identity.hpp"

namespace vantrell::platform {

using model::PcKey;
using model::PcScreen;
using model::RunTimeError;
using model::SerialSettings;
using model::cp437ToUnicode;
using model::isShellKey;
using runtime::ClockReading;
using runtime::SerialPort;

namespace {

using model::timing::kDrawIntervalMillis;
using model::timing::kKeyboardPollMillis;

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

}  // namespace

RealMachine::RealMachine(Options options)
    : options_(std::move(options)),
      terminal_(options_.ports.localScreen, options_.localRun, [this](const std::string& message) { note(message); }),
      lines_(options_.ports, [this](const std::vector<int>& callerFds, bool callerOnStdio) {
          decideSysopTerminal(callerFds, callerOnStdio);
      }) {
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
        terminal_.chooseCandidate(options_.stdioMayBeCaller);
        // In a run a board started, a port vantrell.ports does not name
        // takes standard input/output too.
        if (!terminal_.mayBeTheSysops()) options_.stdioMayBeCaller = true;
        return;
    }
    terminal_.startOnStandardTerminal();
}

void RealMachine::decideSysopTerminal(const std::vector<int>& callerFds, bool callerOnStdio) {
    if (terminal_.decide(callerFds, callerOnStdio)) lastDrawMillis_ = -1000;
}

void RealMachine::beginLocalRun(const std::string& dropFilePath) {
    decideSysopTerminal({}, false);
    if (terminal_.hasScreen()) return;
    throw RunTimeError{model::kBadFileNumber,
                       dropFilePath + " marks the run local, and the door has no sysop's terminal to run it on " +
                           "(a board that runs the door on standard input/output, on a pty of its own, needs a line " +
                           "COM0=stdio in vantrell.ports; a board on a console of the sysop's own, LOCALSCREEN=ON)"};
}

RealMachine::~RealMachine() {
    setDescriptorRelief(nullptr);
    restoreTerminal();
    terminal_.releaseHeldTerminal();
    if (spareFd_ >= 0) ::close(spareFd_);
}

bool RealMachine::giveUpConsoles() {
    if (!consoles_) return false;
    consoles_.reset();
    note("vantrell: the console closes: too many open files (error 67, Too many files); the run goes on without it");
    return true;
}

void RealMachine::beginSysopsRun() {
    if (terminal_.hasScreen() || !terminal_.takeLackedDescriptors()) return;
    // The console is what goes first: with its descriptors back the screen
    // may start after all.
    if (giveUpConsoles()) terminal_.start(0, 1);
    if (terminal_.hasScreen()) return;
    // The screen is all a LOCAL run has: without it the run would show
    // nothing until its time ran out.
    throw RunTimeError{model::kTooManyFiles, "the local screen"};
}

void RealMachine::present(bool now) {
    const bool consoles = consoles_ && consoles_->anyAttached();
    if (!terminal_.hasScreen() && !consoles) return;
    const std::int64_t t = steadyMillis();
    if (!now && t - lastDrawMillis_ < kDrawIntervalMillis) return;
    lastDrawMillis_ = t;
    terminal_.draw(screen_);
    if (consoles) consoles_->publish();
}

std::vector<PcKey> RealMachine::takeKeys() {
    // Between waits the keyboard and the consoles are looked at every few
    // milliseconds; a wait reads them as soon as a key comes.
    const std::int64_t now = steadyMillis();
    if (keyboardDue_ || now - lastKeyboardPollMillis_ >= kKeyboardPollMillis) {
        keyboardDue_ = false;
        lastKeyboardPollMillis_ = now;
        terminal_.pollKeyboard();
        if (consoles_) consoles_->serveNow();
    }
    std::vector<PcKey> keys = terminal_.takeKeys(steadyMillis());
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

std::optional<std::string> RealMachine::readScriptLine() { return script_.readLine(); }

std::unique_ptr<SerialPort> RealMachine::openSerial(const SerialSettings& settings) {
    return lines_.open(settings, !terminal_.mayBeTheSysops());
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
    waitForEvents(terminal_, consoles_.get(), line, outputOnly, maxMillis);
}

int RealMachine::takeSignal() { return takeTerminationSignal(); }

bool RealMachine::shellAvailable() { return terminal_.shellAvailable() || (consoles_ && consoles_->anyAttached()); }

void RealMachine::runShell() {
    // The shell goes where Alt-D was pressed: a console runs it on its own
    // terminal while the door waits for it; failing that, the local
    // terminal, and failing that any console.
    int console = consoles_ && shellKeySource_ > 0 && consoles_->attached(shellKeySource_) ? shellKeySource_ : -1;
    if (console < 0 && !terminal_.shellAvailable() && consoles_) console = consoles_->someConsole();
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
    if (!terminal_.shellAvailable()) return;
    const ShellRun run = terminal_.runShell(screen_);
    lastDrawMillis_ = -1000;
    if (run == ShellRun::EndedBySignal) {
        // Said after the run, beside how it ended; the signal itself ends
        // the run at the next step.
        note(pendingHangUpOrTermination() == SIGHUP ? "vantrell: hung up while the shell ran; the shell was ended"
                                                    : "vantrell: told to end while the shell ran; the shell was ended");
    }
    if (run == ShellRun::NotStarted) throw RunTimeError{model::kOutOfMemory};
    if (run == ShellRun::NotExecuted) {
        throw RunTimeError{model::kIllegalFunctionCall,
                           "the shell " + sysopShellPath() +
                               " cannot be started (COMSPEC, else SHELL, must name a program the door's user may run; "
                               "with neither set the shell is /bin/sh)"};
    }
}

void RealMachine::bell() {
    terminal_.bell();
    if (consoles_) consoles_->bell();
}

void RealMachine::writeTranscript() {
    // Headless: what the screen showed, as text, for scripted runs. A
    // caller's run keeps it off anything but the sysop's own terminal: a
    // board's log or its caller would get 25 rows of screen every call.
    if (terminal_.stdoutIsCaller() || (options_.callerRun && !terminal_.isTheSysops())) return;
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
    if (terminal_.stderrIsCaller()) return false;
    return !options_.callerRun || terminal_.isTheSysops() || standardErrorIsALog();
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
    if (terminal_.hasScreen()) {
        terminal_.restore(screen_);
    } else {
        writeTranscript();
    }
    if (consoles_) consoles_->finish();
    for (const Message& message : errors_) writeStandardError(message);
    errors_.clear();
}

bool RealMachine::stderrIsTheSysops() const {
    return terminal_.isTheSysops() && !terminal_.stderrIsCaller() && ::isatty(2) && knownTerminal(2);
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
