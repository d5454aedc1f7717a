#pragma once
// One open descriptor owned, and bytes written to one to the last.
#include <string_view>
#include <utility>

namespace vantrell::platform {

// Closes a descriptor on every way out, unless it is handed on.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int get() const { return fd_; }
    // Hands the descriptor on; this one no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now so that a failing close can be reported.
    int close();

private:
    int fd_;
};

// Writes all of `data`, again after a signal; false (errno says why) when a
// write fails.
bool writeAll(int fd, std::string_view data);

// True when `fd` is open on a socket.
bool isSocket(int fd);

}  // namespace vantrell::platform
