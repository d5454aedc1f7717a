#pragma once
// A reader thread that collects every byte arriving on a descriptor (a pty
// master, a socket end), so a test can wait for what the program sent while
// the program never blocks on a line nobody reads.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/e2e_harness.hpp"

namespace vantrell::e2e {

class LineCollector {
public:
    // Reads `fd` from now on, unless `held` (see hold()). The descriptor
    // stays the owner's: it may be closed once stop() returned.
    explicit LineCollector(int fd, bool held = false);
    ~LineCollector();
    LineCollector(const LineCollector&) = delete;
    LineCollector& operator=(const LineCollector&) = delete;

    // Ends the reader thread; what was collected stays.
    void stop();

    std::string received() const;
    bool waitFor(std::string_view text, std::chrono::milliseconds patience = kPatience) const;
    bool waitForBytes(std::size_t count, std::chrono::milliseconds patience = kPatience) const;

    // Stops (true) or resumes reading, as a reader that stopped reading:
    // what arrives meanwhile stays in the line's buffer.
    void hold(bool held) { held_ = held; }
    // At most `chunk` bytes a read, and `pause` after each: a slow reader.
    void pace(std::size_t chunk, std::chrono::milliseconds pause);
    // Once `text` has arrived (perhaps already), the reader thread runs
    // `action` at once, before the test could, and then reads no more: the
    // action may close the descriptor.
    void onArrival(std::string text, std::function<void()> action);

private:
    void readUntilStopped();

    int fd_;
    mutable std::mutex mutex_;
    std::string received_;
    std::string arrivalText_;  // with arrivalAction_, under mutex_
    std::function<void()> arrivalAction_;
    std::atomic<bool> held_;
    std::atomic<std::size_t> chunk_{65536};
    std::atomic<int> pauseMillis_{0};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace vantrell::e2e
