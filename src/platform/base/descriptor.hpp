#pragma once
// One open descriptor owned, and bytes written to one to the last.
#include <functional>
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

// What the run can do without that holds descriptors (the sysop's console):
// `giveBack` closes it and says whether it gave any back. Called when an
// open finds no descriptor left, so that what the run needs comes first.
// An empty function sets none.
void setDescriptorRelief(std::function<bool()> giveBack);
// True when `err` says the process has no descriptor left and the relief
// gave some back: the open is worth trying again. errno is kept.
bool descriptorsGivenBack(int err);

}  // namespace vantrell::platform
