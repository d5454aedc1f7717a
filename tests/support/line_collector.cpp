/*
 * Runs one thread that polls the descriptor and appends what it reads to a buffer under the mutex,
 * while the waiting calls look at copies of that buffer until they succeed or run out of patience.
 * Holding, pacing and stopping are atomic flags that the loop picks up as it goes round.
 */
#include "support/line_collector.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace vantrell::e2e {

using namespace std::chrono_literals;

LineCollector::LineCollector(int fd, bool held) : fd_(fd), held_(held) {
    // Started in the body, when every member the thread uses has been initialised.
    reader_ = std::thread([this] { readUntilStopped(); });
}

LineCollector::~LineCollector() { stop(); }

void LineCollector::stop() {
    stop_ = true;
    // A second stop() finds nothing to join, so the destructor may follow an explicit call.
    if (reader_.joinable()) reader_.join();
}

void LineCollector::pace(std::size_t chunk, std::chrono::milliseconds pause) {
    // A chunk of 0 would make read() return 0, which the loop takes for a closed end.
    chunk_ = std::max<std::size_t>(chunk, 1);
    pauseMillis_ = static_cast<int>(pause.count());
}

void LineCollector::onArrival(std::string text, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivalText_ = std::move(text);
    arrivalAction_ = std::move(action);
}

void LineCollector::readUntilStopped() {
    std::vector<char> bytes(65536);
    while (!stop_) {
        // Looked for on every round, not only when bytes arrive: the text
        // may have come before the test asked.
        std::function<void()> arrived;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied here and run after the lock is released, so the action may call received()
            // without a deadlock.
            if (arrivalAction_ && received_.find(arrivalText_) != std::string::npos) arrived = arrivalAction_;
        }
        if (arrived) {
            arrived();
            return;
        }
        if (held_) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        pollfd entry{fd_, POLLIN, 0};
        // The 10 ms limit lets the loop notice stop_ on a silent line.
        if (::poll(&entry, 1, 10) <= 0) continue;
        const ssize_t n = ::read(fd_, bytes.data(), std::min(bytes.size(), chunk_.load()));
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(bytes.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            return;  // the socket's other end is closed: nothing more comes
        } else if (errno != EINTR && errno != EAGAIN) {
            // A pty master reads EIO while no slave is open; wait for one.
            std::this_thread::sleep_for(10ms);
        }
        if (pauseMillis_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMillis_.load()));
    }
}

std::string LineCollector::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool LineCollector::waitFor(std::string_view text, std::chrono::milliseconds patience) const {
    // Searches everything collected so far, so text split over two reads is still found.
    return eventually([&] { return received().find(text) != std::string::npos; }, patience);
}

bool LineCollector::waitForBytes(std::size_t count, std::chrono::milliseconds patience) const {
    return eventually([&] { return received().size() >= count; }, patience);
}

}  // namespace vantrell::e2e
