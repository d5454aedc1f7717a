#include "platform/process/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vantrell::platform {

namespace {

int pipeFds[2] = {-1, -1};
std::atomic<int> pendingSignal{0};
std::atomic<unsigned> arrivals{0};
volatile sig_atomic_t shellGroup = 0;

// Read by the fatal handler: plain lock-free slots, filled before it runs.
constexpr int kMaxRestorers = 8;
std::atomic<void (*)()> restorers[kMaxRestorers] = {};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void onTermination(int sig) {
    const int saved = errno;
    int expected = 0;
    // A hang-up or termination outranks an interrupt that waits (one kept
    // for after a shell): the run ends as the stronger one says.
    if (!pendingSignal.compare_exchange_strong(expected, sig) && expected == SIGINT && sig != SIGINT) {
        pendingSignal.compare_exchange_strong(expected, sig);
    }
    arrivals.fetch_add(1, std::memory_order_relaxed);
    const char byte = static_cast<char>(sig);
    if (pipeFds[1] >= 0) (void)!::write(pipeFds[1], &byte, 1);
    errno = saved;
}

// A signal whose default action ends the process: the terminal is put back,
// then the signal ends the process as it would have (status, core dump).
// Blocked while the handler runs, the raised signal is delivered on return.
void onFatal(int sig) {
    // Putting modes back from the background must not stop the process on
    // its way out.
    ::signal(SIGTTOU, SIG_IGN);
    // A shell the sysop was in is not left behind on the terminal.
    if (const pid_t group = shellGroup; group > 0) {
        ::kill(-group, SIGHUP);
        ::kill(-group, SIGCONT);
    }
    for (auto& slot : restorers) {
        if (void (*restore)() = slot.load(); restore != nullptr) restore();
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void handle(int sig, void (*handler)(int), unsigned flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(flags);  // SA_RESETHAND is the sign bit
    ::sigaction(sig, &action, nullptr);
}

}  // namespace

void catchTerminationSignals() {
    sigset_t termination;
    sigemptyset(&termination);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&termination, sig);
    // Held while the handlers are set up, then let through: a signal that
    // is pending now reaches a handler that records it.
    ::sigprocmask(SIG_BLOCK, &termination, nullptr);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) handle(sig, onTermination, SA_RESTART);
    ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
}

void installSignalHandlers() {
    catchTerminationSignals();
    // The pipe comes only now, not first thing: under a tight descriptor
    // limit the door's first files come before it. A signal recorded before
    // it existed gets its wake-up byte here.
    if (pipeFds[0] < 0) {
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
            pipeFds[0] = pipeFds[1] = -1;
        } else if (pendingSignal.load() != 0) {
            const char wake = 1;
            (void)!::write(pipeFds[1], &wake, 1);
        }
    }
    handle(SIGPIPE, SIG_IGN, 0);
    // A file size limit (ulimit -f) makes the write fail with EFBIG, which is
    // reported as a full disk, instead of killing the run without a word.
    handle(SIGXFSZ, SIG_IGN, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) handle(sig, onFatal, SA_RESETHAND);
    for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGTRAP, SIGSYS, SIGIO}) {
        handle(sig, onFatal, SA_RESETHAND);
    }
#ifdef SIGSTKFLT
    handle(SIGSTKFLT, onFatal, SA_RESETHAND);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, onFatal, SA_RESETHAND);
}

void restoreOnFatalSignal(void (*restore)()) {
    for (auto& slot : restorers) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, restore) || expected == restore) return;
    }
}

int signalFd() { return pipeFds[0]; }

int takeTerminationSignal() {
    // Called at every step boundary: the atomic is the cheap test, the pipe
    // is only there to wake a poll.
    if (pendingSignal.load(std::memory_order_relaxed) == 0) return 0;
    const int sig = pendingSignal.exchange(0);
    if (sig != 0 && pipeFds[0] >= 0) {
        char drain[64];
        while (::read(pipeFds[0], drain, sizeof drain) > 0) {}
        // A signal that came between the exchange and the drain had its
        // wake-up byte drained: put one back, or the next wait would sleep
        // through it.
        const char wake = 1;
        if (pendingSignal.load() != 0) (void)!::write(pipeFds[1], &wake, 1);
    }
    return sig;
}

bool signalPending() { return pendingSignal.load() != 0; }

int pendingHangUpOrTermination() {
    const int sig = pendingSignal.load();
    return sig == SIGHUP || sig == SIGTERM ? sig : 0;
}

unsigned terminationSignalsSeen() { return arrivals.load(std::memory_order_relaxed); }

void shellGroupRunning(int group) { shellGroup = group; }

void ignoreInterruptKeys(bool ignore) {
    // The terminal's interrupt key reaches the shell's own process group, not
    // the door: a SIGINT that the door gets is meant for it, and is kept for
    // after the shell.
    handle(SIGQUIT, ignore ? SIG_IGN : onFatal, ignore ? 0 : SA_RESETHAND);
}

}  // namespace vantrell::platform
