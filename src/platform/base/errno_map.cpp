#include "platform/base/errno_map.hpp"

#include <cerrno>

namespace vantrell::platform {

using namespace model;

namespace {

struct ErrnoEntry {
    int err;
    ErrorNumber number;
};

// The one place where operating system errors meet the error numbers a door
// program can trap. Anything not listed is a general path/file access error.
constexpr ErrnoEntry kErrnoTable[] = {
    {ENOENT, kFileNotFound},  // 76 when a directory is missing
    {ENOTDIR, kPathNotFound},
    {ELOOP, kPathNotFound},  // a symlink loop: the path leads nowhere
    {EACCES, kPermissionDenied},
    {EPERM, kPermissionDenied},
    {EROFS, kPermissionDenied},
    {ETXTBSY, kPermissionDenied},
    {EISDIR, kPathFileAccessError},
    {ENXIO, kDeviceUnavailable},
    {ENODEV, kDeviceUnavailable},
    {EBUSY, kDeviceUnavailable},   // a tty held by someone else
    {EAGAIN, kDeviceUnavailable},  // a resource that is briefly unavailable
    {EIO, kDeviceIoError},
    {ENAMETOOLONG, kBadFileName},
    {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},
    {EFBIG, kDiskFull},
    {EMFILE, kTooManyFiles},
    {ENFILE, kTooManyFiles},
    {EEXIST, kFileAlreadyExists},
    {EXDEV, kRenameAcrossDisks},
    {EBADF, kBadFileNumber},
};

constexpr ErrorNumber kDefaultNumber = kPathFileAccessError;

}  // namespace

ErrorNumber errorNumberFromErrno(int err, ErrnoContext context) {
    if (err == ENOENT && context == ErrnoContext::MissingDir) return kPathNotFound;
    if (context == ErrnoContext::DeviceOpen) {
        // A device that is not there, or that fails as it is opened, is
        // unavailable rather than a missing file or an I/O error.
        if (err == ENOENT || err == ENXIO || err == ENODEV || err == EIO) return kDeviceUnavailable;
    }
    for (const ErrnoEntry& entry : kErrnoTable) {
        if (entry.err == err) return entry.number;
    }
    return kDefaultNumber;
}

bool isHangUpErrno(int err) {
    // A socket whose peer's host or network went away (keepalive or
    // retransmission gave up, an ICMP unreachable, the interface went down)
    // reports that on the next read or write instead of a reset.
    return err == EIO || err == EPIPE || err == ENXIO || err == ENODEV || err == ECONNRESET || err == ENOTCONN ||
           err == ESHUTDOWN || err == ECONNABORTED || err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETDOWN ||
           err == ENETUNREACH;
}

}  // namespace vantrell::platform
