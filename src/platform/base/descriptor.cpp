/*
 * Owns descriptors so that each is closed once, and wraps the system calls whose interruptions or
 * shortages need handling.
 */
#include "platform/base/descriptor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrell::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Taking the number leaves -1 behind, so the other object's destructor closes nothing.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
    const int result = ::close(fd_);
    // Forgotten even when the close failed: the number may already be reused, and the destructor
    // must not close it again.
    fd_ = -1;
    return result;
}

namespace {
std::function<bool()> descriptorRelief;
}  // namespace

void setDescriptorRelief(std::function<bool()> giveBack) { descriptorRelief = std::move(giveBack); }

bool descriptorsGivenBack(int err) {
    if (err != EMFILE || !descriptorRelief) return false;
    const bool gave = descriptorRelief();
    // The relief's own calls may have changed errno.
    errno = err;
    return gave;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t wrote = ::write(fd, data.data(), data.size());
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero also ends the loop, which would otherwise spin.
        if (wrote <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

bool isSocket(int fd) {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace vantrell::platform
