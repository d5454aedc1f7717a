#pragma once
// Watching a tty's modem lines on a thread of their own, so that a change
// wakes a poll that the line's descriptor would never wake.
#include <atomic>
#include <thread>

namespace vantrell::platform {

// A thread that blocks in TIOCMIWAIT and makes a pipe readable each time the
// modem lines change, so the door's poll wakes for a carrier drop or a CTS
// change the line's descriptor never reports. Drivers without TIOCMIWAIT
// end it at once; the line then falls back to a short recheck.
class ModemLineWatch {
public:
    explicit ModemLineWatch(int lineFd);
    ~ModemLineWatch();
    ModemLineWatch(const ModemLineWatch&) = delete;
    ModemLineWatch& operator=(const ModemLineWatch&) = delete;

    // Ends the thread; afterwards the line's descriptor may be closed.
    void stop();

    // Readable after a change; -1 when changes cannot be watched.
    int fd() const { return failed_ || done_ ? -1 : readFd_; }
    bool watching() const { return !failed_ && !done_; }

    // Clears fd() until the next change.
    void take();

private:
    void run();
    void notify();

    int lineFd_;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vantrell::platform
