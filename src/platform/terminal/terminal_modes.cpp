#include "platform/terminal/terminal_modes.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <signal.h>
#include <unistd.h>

namespace vantrell::platform {

namespace {

// Plain globals: the signal handlers read them.
SavedModes gSavedOutput;
SavedModes gSavedInput;
// The terminal opened without blocking, so that the emergency restore never
// hangs on a terminal that stopped reading; -1 for the output fd itself.
int gEmergencyFd = -1;
volatile std::sig_atomic_t gEmergencyArmed = 0;
// The program's modes, for taking the terminal back after a stop (SIGTSTP).
termios gProgramModes{};
volatile std::sig_atomic_t gProgramModesValid = 0;
// A shell has the terminal: a stop leaves it alone.
volatile std::sig_atomic_t gHandedOver = 0;
// Set after a stop: the next draw repaints everything.
volatile std::sig_atomic_t gRepaint = 0;

constexpr char kEmergencyReset[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kTakeBack[] = "\x1b[?1049h";

// Async-signal-safe: writes what the terminal takes now, never waits.
void writeNow(const char* bytes, std::size_t left) {
    const int fd = gEmergencyFd >= 0 ? gEmergencyFd : gSavedOutput.fd;
    if (fd < 0) return;
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written > 0) {
            bytes += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}

// ncurses reads the terminal size from its output descriptor when it sees
// SIGWINCH; that descriptor is a pipe here. A handler of our own keeps
// ncurses from installing its one, and the next draw reads the size from the
// terminal. Interrupting a wait is what a resize should do: it is redrawn.
void onResize(int) {}

void handleBeforeNcurses(int sig, void (*handler)(int));

// A stop hands the terminal back as it was and takes it again on SIGCONT;
// the next draw repaints.
void onStop(int sig) {
    const int savedErrno = errno;
    const bool holding = gEmergencyArmed != 0 && gHandedOver == 0;
    if (holding) {
        writeNow(kEmergencyReset, sizeof kEmergencyReset - 1);
        putBackModes(gSavedInput);
        putBackModes(gSavedOutput);
    }
    ::signal(sig, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(sig);  // stopped here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    handleBeforeNcurses(sig, onStop);
    if (holding && gEmergencyArmed != 0) {
        if (gProgramModesValid != 0) tcsetattr(gSavedOutput.fd, TCSANOW, &gProgramModes);
        writeNow(kTakeBack, sizeof kTakeBack - 1);
        gRepaint = 1;
    }
    errno = savedErrno;
}

// Installs `handler` for `sig` unless the program already handles or
// ignores it; ncurses then leaves that signal alone.
void handleBeforeNcurses(int sig, void (*handler)(int)) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

}  // namespace

SavedModes saveModes(int fd) {
    SavedModes saved;
    saved.fd = fd;
    saved.valid = tcgetattr(fd, &saved.modes) == 0;
    return saved;
}

void putBackModes(const SavedModes& saved) {
    if (saved.valid) tcsetattr(saved.fd, TCSANOW, &saved.modes);
}

void handleStopAndResize() {
    handleBeforeNcurses(SIGWINCH, onResize);
    handleBeforeNcurses(SIGTSTP, onStop);
}

void holdTerminal(const SavedModes& output, const SavedModes& input, int writeFd) {
    // Disarmed while the modes change, so a signal never sees half of them.
    gEmergencyArmed = 0;
    gSavedOutput = output;
    gSavedInput = input;
    gEmergencyFd = writeFd;
    gEmergencyArmed = 1;
}

void setDrawingModes(const termios& modes, bool valid) {
    gProgramModesValid = 0;
    gProgramModes = modes;
    gProgramModesValid = valid ? 1 : 0;
}

void handTerminalOver() {
    putBackModes(gSavedInput);
    putBackModes(gSavedOutput);
    gHandedOver = 1;
}

void takeTerminalBack() { gHandedOver = 0; }

void releaseTerminal() {
    gEmergencyArmed = 0;
    gEmergencyFd = -1;
    gHandedOver = 0;
    putBackModes(gSavedInput);
    putBackModes(gSavedOutput);
}

bool takeRepaintAfterStop() {
    if (gRepaint == 0) return false;
    gRepaint = 0;
    return true;
}

void emergencyTerminalRestore() {
    // While a shell has the terminal its modes are the shell's, not ours.
    if (gEmergencyArmed == 0 || gHandedOver != 0) return;
    gEmergencyArmed = 0;
    const int savedErrno = errno;
    writeNow(kEmergencyReset, sizeof kEmergencyReset - 1);
    putBackModes(gSavedInput);
    putBackModes(gSavedOutput);
    errno = savedErrno;
}

}  // namespace vantrell::platform
