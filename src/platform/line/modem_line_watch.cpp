#include "platform/line/modem_line_watch.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantrell::platform {

namespace {

// Interrupts the watch's blocking ioctl; ignored by default, so nothing else
// in the process sends or expects it.
constexpr int kWakeWatchSignal = SIGURG;

void onWakeWatch(int) {}

bool changed(const serial_icounter_struct& a, const serial_icounter_struct& b) {
    return a.cts != b.cts || a.dsr != b.dsr || a.rng != b.rng || a.dcd != b.dcd;
}

}  // namespace

ModemLineWatch::ModemLineWatch(int lineFd) : lineFd_(lineFd) {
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

ModemLineWatch::~ModemLineWatch() {
    stop();
    for (int fd : {readFd_, writeFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ModemLineWatch::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    // The signal may come just before the thread enters the ioctl, so it is
    // sent until the thread says it has left.
    while (!done_) {
        ::pthread_kill(thread_.native_handle(), kWakeWatchSignal);
        ::poll(nullptr, 0, 5);
    }
    thread_.join();
}

void ModemLineWatch::take() {
    char bytes[64];
    while (readFd_ >= 0 && ::read(readFd_, bytes, sizeof bytes) > 0) {}
}

void ModemLineWatch::run() {
    // Process signals belong to the main thread's wait; this one only takes
    // the signal that ends its ioctl.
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
        // No TIOCMIWAIT here, or the line is gone: wake the wait once so it
        // takes up the recheck.
        break;
    }
    done_ = true;
    notify();
}

void ModemLineWatch::notify() {
    const char byte = 1;
    (void)!::write(writeFd_, &byte, 1);
}

}  // namespace vantrell::platform
