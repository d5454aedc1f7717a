/*
 * Cuts a descriptor's bytes into lines, polling for more only while the buffer holds no whole
 * line; what follows a line end stays buffered for the next call.
 */
#include "platform/machine/script_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/signals.hpp"

namespace vantrell::platform {

std::optional<std::string> ScriptInput::readLine() {
    for (;;) {
        if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line;
            // The swap empties the buffer, so the next call finds nothing left and reports the
            // end.
            line.swap(buffer_);
            return line;
        }
        // Wait for input or a signal: a read alone would be restarted after
        // the signal and keep the utility waiting.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {signalFd(), POLLIN, 0}};
        if (::poll(fds, signalFd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            ended_ = true;
            continue;
        }
        if (signalPending()) return std::nullopt;
        // A hang-up or error without data must reach read() too, whose 0 or failure sets ended_;
        // skipped, poll() would return at once forever.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char bytes[4096];
        const ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n > 0) {
            buffer_.append(bytes, static_cast<std::size_t>(n));
            // Only the unfinished tail is capped: with "ab\ncd" buffered, lineStart is 3 and "ab"
            // stays whole.
            const std::size_t lineEnd = buffer_.rfind('\n');
            const std::size_t lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
            if (buffer_.size() - lineStart > kMostLineBytes) buffer_.resize(lineStart + kMostLineBytes);
        } else if (n == 0 || errno != EINTR) {
            ended_ = true;
        }
    }
}

}  // namespace vantrell::platform
