#include <cerrno>

#include "model/errors.hpp"
#include "platform/errno_map.hpp"

namespace vantrell::platform {

namespace {

struct ErrnoEntry {
    int err;
    int number;
};

// The one place where operating system errors meet the error numbers a door
// program can trap. Anything not listed is a general path/file access error.
constexpr ErrnoEntry kErrnoTable[] = {
    {ENOENT, 53},        // file not found (76 when a directory is missing)
    {ENOTDIR, 76},       // path not found
    {ELOOP, 76},         // a symlink loop: the path leads nowhere
    {EACCES, 70},        // permission denied
    {EPERM, 70},
    {EROFS, 70},
    {ETXTBSY, 70},
    {EISDIR, 75},        // path/file access error
    {ENXIO, 68},         // device unavailable
    {ENODEV, 68},
    {EBUSY, 68},         // a tty held by someone else
    {EAGAIN, 68},        // a resource that is briefly unavailable
    {EIO, 57},           // device I/O error
    {ENAMETOOLONG, 64},  // bad file name
    {ENOSPC, 61},        // disk full
    {EDQUOT, 61},
    {EFBIG, 61},
    {EMFILE, 67},        // too many files
    {ENFILE, 67},
    {EEXIST, 58},        // file already exists
    {EXDEV, 74},         // rename across disks
    {EBADF, 52},         // bad file number
};

constexpr int kDefaultNumber = 75;

}  // namespace

int errorNumberFromErrno(int err, bool pathHasMissingDir) {
    if (err == ENOENT && pathHasMissingDir) return 76;
    for (const ErrnoEntry& entry : kErrnoTable) {
        if (entry.err == err) return entry.number;
    }
    return kDefaultNumber;
}

}  // namespace vantrell::platform
