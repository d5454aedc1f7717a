/*
 * Carries a wanted number of bytes through a line from either end, two loops on a bare descriptor
 * and two on the port. The reading loops poll in slices of 50 ms, look at the deadline between
 * slices and hand back whatever came, so the caller has to compare it. The sending ones fail the
 * test themselves when they fall short.
 */
#include "support/serial_line_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model/errors.hpp"

namespace vantrell::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string readFor(int fd, std::size_t count, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll leads back to the deadline check, so the call can
        // overrun `limit` by about one slice.
        if (::poll(&entry, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        // The chunk is kept whole: with 10 bytes asked for and 30 read at once, all 30 are
        // returned.
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

void writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << "writing to the line after " << done << " bytes";
        done += static_cast<std::size_t>(n);
    }
}

std::string receive(runtime::SerialPort& port, std::size_t count, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    try {
        while (got.size() < count && Clock::now() < deadline) {
            const std::size_t waiting = port.bytesWaiting();
            for (std::size_t i = 0; i < waiting; ++i) got.push_back(static_cast<char>(port.takeByte()));
            // A line that lost its input has no descriptor to wait on; poll
            // skips a negative one and only waits.
            if (waiting == 0) {
                pollfd entry{port.inputFd(), POLLIN, 0};
                ::poll(&entry, 1, 50);
            }
        }
    } catch (const model::RunTimeError& error) {
        // A non-fatal failure, so the bytes taken before the error still reach the caller.
        ADD_FAILURE() << "line raised error " << error.number << " after " << got.size() << " bytes";
    }
    return got;
}

void sendAll(runtime::SerialPort& port, std::string_view bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && Clock::now() < deadline) {
        const std::size_t took = port.trySend(bytes.substr(done));
        done += took;
        if (took == 0) {
            pollfd entry{port.outputFd(), POLLOUT, 0};
            ::poll(&entry, 1, 50);
        }
    }
    ASSERT_EQ(done, bytes.size());
}

}  // namespace vantrell::testing
