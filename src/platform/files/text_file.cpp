#include "platform/files/text_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "model/dos_lines.hpp"
#include "model/errors.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/base/errno_map.hpp"

namespace vantrell::platform {

using model::ByteSource;
using model::RunTimeError;
using model::kDosEndOfFile;

namespace {

constexpr off_t kEndOfFileSearch = 128;

std::string_view fileNameOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool nameCharacterAllowed(unsigned char c) {
    if (c >= 1 && c <= 31) return false;
    constexpr std::string_view kForbidden = "\"+,:;<=>[]|";
    return kForbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

// The file-name rules every file operation shares: 52 for no name at all, 64
// for characters a DOS file name could not hold.
void checkPath(const std::string& path) {
    if (path.empty()) throw RunTimeError{model::kBadFileNumber};
    for (char c : fileNameOf(path)) {
        if (!nameCharacterAllowed(static_cast<unsigned char>(c))) throw RunTimeError{model::kBadFileName};
    }
}

bool parentIsMissing(const std::string& path) {
    struct stat info {};
    return ::stat(directoryOf(path).c_str(), &info) != 0;
}

[[noreturn]] void throwForErrno(int err, const std::string& path) {
    const bool missingDir = err == ENOENT && parentIsMissing(path);
    throw RunTimeError{errorNumberFromErrno(err, missingDir ? ErrnoContext::MissingDir : ErrnoContext::File)};
}

// A path that is there but not a regular file (a FIFO would block the
// open, a device could be read for ever) is refused before it is opened:
// opening a device can have effects of its own.
void refuseIfNotRegular(const std::string& path, bool followLink) {
    struct stat info {};
    const int looked = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked == 0 && !S_ISREG(info.st_mode)) throw RunTimeError{model::kPathFileAccessError};
}

// After the open: what was opened is a regular file (the path may have been
// swapped since it was looked at), and it reads and writes blocking again.
void checkOpenedRegular(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
    if (!S_ISREG(info.st_mode)) throw RunTimeError{model::kPathFileAccessError};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw RunTimeError{errorNumberFromErrno(errno)};
    }
}

int openWithoutBlocking(const std::string& path, int flags, mode_t createMode = 0644) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, createMode);
    } while (fd < 0 && (errno == EINTR || descriptorsGivenBack(errno)));
    return fd;
}

constexpr int kMostLinkHops = 40;

// A link may be followed, to read or to write, only when it belongs to this
// user or to root. One of another user is not, even in a directory of that
// user's own: whoever owns the directory may point the link anywhere, and
// following it would show the caller, or overwrite, a file that user may not.
bool linkIsTrusted(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

// The file `path` leads to: symbolic links followed one by one (a relative
// one from the link's own directory), each only when it is trusted; an
// untrusted one is RunTimeError{refused} naming that link.
std::string followTrustedLinks(const std::string& path, model::ErrorNumber refused) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        if (hops == kMostLinkHops) throw RunTimeError{errorNumberFromErrno(ELOOP)};
        if (!linkIsTrusted(info)) throw RunTimeError{refused, current};
        char target[4096];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0) throwForErrno(errno, current);
        if (static_cast<std::size_t>(length) == sizeof target) throw RunTimeError{model::kBadFileName};
        const std::string_view link(target, static_cast<std::size_t>(length));
        current =
            !link.empty() && link.front() == '/' ? std::string(link) : directoryOf(current) + "/" + std::string(link);
    }
}

FileDescriptor openRegularFile(const std::string& path) {
    checkPath(path);
    const std::string target = followTrustedLinks(path, model::kPathFileAccessError);
    refuseIfNotRegular(target, false);
    // The links were checked one by one: a link that appears in the target's
    // place meanwhile is not followed.
    const int fd = openWithoutBlocking(target, O_RDONLY | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) throw RunTimeError{model::kPathFileAccessError, target};
    if (fd < 0) throwForErrno(errno, target);
    FileDescriptor file(fd);
    checkOpenedRegular(fd);
    return file;
}

std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A file whose words the door obeys is taken only from this user or root,
// and only when others may not write it (group write stays the sysop's
// choice): else another local user could pick the line the door talks on.
void refuseUnlessTrustedOwner(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
    const uid_t self = ::geteuid();
    const bool trustedOwner = info.st_uid == self || info.st_uid == 0;
    if (trustedOwner && (info.st_mode & S_IWOTH) == 0) return;
    const std::string door = userName(self);
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0;
    std::string why = path + " is owned by " + userName(info.st_uid) + " with mode " + modeText(info.st_mode) +
                      ", and the door obeys only a file of " + (self == 0 ? door : door + " or root") +
                      " that others may not write: ";
    if (!trustedOwner) {
        why +=
            "chown " + door + " " + path + ", or write it anew as " + door + " (vantrell SETUP does so for van20.cfg)";
    }
    if (!trustedOwner && othersWrite) why += "; ";
    if (othersWrite) why += "chmod o-w " + path;
    throw RunTimeError{model::kPathFileAccessError, why};
}

void writeOrThrow(int fd, std::string_view data) {
    if (!writeAll(fd, data)) throw RunTimeError{errorNumberFromErrno(errno)};
}

void lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) throw RunTimeError{errorNumberFromErrno(errno)};
    }
}

// Cuts the file at the first Ctrl-Z among its last bytes, so a log that an old
// editor closed with an end-of-file mark keeps growing in readable text.
void dropTrailingEndOfFileMark(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
    if (!S_ISREG(info.st_mode) || info.st_size == 0) return;
    off_t start = std::max<off_t>(info.st_size - kEndOfFileSearch, 0);
    char tail[kEndOfFileSearch];
    ssize_t got;
    do {
        got = ::pread(fd, tail, static_cast<std::size_t>(info.st_size - start), start);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw RunTimeError{errorNumberFromErrno(errno)};
    std::string_view tailText(tail, static_cast<std::size_t>(got));
    std::size_t mark = tailText.find(kDosEndOfFile);
    if (mark == std::string_view::npos) return;
    if (::ftruncate(fd, start + static_cast<off_t>(mark)) != 0) {
        throw RunTimeError{errorNumberFromErrno(errno)};
    }
}

// The line in one write, with the lock held: a write cut short (a full disk,
// a file size limit) or failed is cut back to the file's old length, so no
// torn line is left for the next run's line to be glued to.
void appendWholeOrNothing(int fd, std::string_view line) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
    ssize_t wrote;
    do {
        wrote = ::write(fd, line.data(), line.size());
    } while (wrote < 0 && errno == EINTR);
    if (wrote == static_cast<ssize_t>(line.size())) return;
    // A short write on a regular file means there was no room for the rest.
    const int err = wrote < 0 ? errno : ENOSPC;
    while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {}
    throw RunTimeError{errorNumberFromErrno(err)};
}

// An open file's bytes from its start, read by offset: the reader that owns
// the descriptor and a second one that reads it again from the start (to tell
// UTF-8) each go on where they were.
//
// A hole in a sparse file reads as NUL bytes, which the line rules drop; so
// each hole is given as a single NUL and passed over by SEEK_DATA rather than
// read. One NUL, not none: a file that is all hole still has a character and
// reads as one empty line, and a hole between the bytes of a character still
// parts them.
class FileBytes : public ByteSource {
public:
    explicit FileBytes(FileDescriptor file) : owned_(std::move(file)), fd_(owned_.get()) {}
    explicit FileBytes(int fd) : owned_(-1), fd_(fd) {}

    std::size_t read(char* into, std::size_t most) override {
        if (most == 0) return 0;
        if (seekHoles_ && offset_ >= dataEnd_ && passedHole()) {
            *into = '\0';
            return 1;
        }
        if (seekHoles_) most = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(most), dataEnd_ - offset_));
        for (;;) {
            const ssize_t got = ::pread(fd_, into, most, offset_);
            if (got >= 0) {
                offset_ += got;
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) throw RunTimeError{errorNumberFromErrno(errno)};
        }
    }

private:
    // At the end of the data found last: finds the next. True when a hole
    // lay before it (offset_ is then past the hole); dataEnd_ is where the
    // data ends. A file system that cannot tell holes is read as it is.
    bool passedHole() {
        const off_t data = ::lseek(fd_, offset_, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) {
                seekHoles_ = false;
                return false;
            }
            // No data after offset_: the rest, if any, is one hole.
            struct stat info {};
            if (::fstat(fd_, &info) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
            const bool hole = info.st_size > offset_;
            offset_ = std::max(offset_, info.st_size);
            dataEnd_ = offset_;
            return hole;
        }
        const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
        if (hole < 0) {
            seekHoles_ = false;
            return false;
        }
        const bool skipped = data > offset_;
        offset_ = data;
        dataEnd_ = hole;
        return skipped;
    }

    FileDescriptor owned_;
    int fd_;
    off_t offset_ = 0;
    off_t dataEnd_ = 0;
    bool seekHoles_ = true;
};

model::Cp437OrUtf8Lines cp437OrUtf8Lines(FileDescriptor file, std::size_t windowBytes) {
    const int fd = file.get();
    // The descriptor belongs to the first source, which lives as long as the
    // lines; the second is made and dropped while a line is read.
    return model::Cp437OrUtf8Lines(
        std::make_unique<FileBytes>(std::move(file)), [fd] { return std::make_unique<FileBytes>(fd); }, windowBytes);
}

}  // namespace

TextFileReader::TextFileReader(const std::string& path, std::size_t windowBytes)
    : lines_(std::make_unique<FileBytes>(openRegularFile(path)), windowBytes) {}

TextFileReader::TextFileReader(std::unique_ptr<ByteSource> bytes, std::size_t windowBytes)
    : lines_(std::move(bytes), windowBytes) {}

TextFileReader TextFileReader::settingsFile(const std::string& path) {
    FileDescriptor file = openRegularFile(path);
    refuseUnlessTrustedOwner(file.get(), path);
    return TextFileReader(std::make_unique<FileBytes>(std::move(file)), kWindowBytes);
}

TextFileReader::TextFileReader(TextFileReader&&) noexcept = default;
TextFileReader& TextFileReader::operator=(TextFileReader&&) noexcept = default;
TextFileReader::~TextFileReader() = default;

bool TextFileReader::atEnd() { return lines_.atEnd(); }

std::string TextFileReader::readLine() {
    std::string line;
    readLine(line);
    return line;
}

void TextFileReader::readLine(std::string& line) { lines_.readLine(line, kLineBytes); }

Cp437TextFileReader::Cp437TextFileReader(const std::string& path, std::size_t windowBytes)
    : lines_(cp437OrUtf8Lines(openRegularFile(path), windowBytes)) {}

Cp437TextFileReader::Cp437TextFileReader(Cp437TextFileReader&&) noexcept = default;
Cp437TextFileReader& Cp437TextFileReader::operator=(Cp437TextFileReader&&) noexcept = default;
Cp437TextFileReader::~Cp437TextFileReader() = default;

bool Cp437TextFileReader::atEnd() { return lines_.atEnd(); }

void Cp437TextFileReader::readLine(std::string& line) { lines_.readLine(line); }

bool Cp437TextFileReader::readPiece(std::string_view& piece) { return lines_.readPiece(piece); }

void appendLogLine(const std::string& path, std::string_view line, unsigned createMode) {
    checkPath(path);
    // A link planted in the log's place is never followed: the file it
    // points to would be cut at its last Ctrl-Z and written to.
    refuseIfNotRegular(path, false);
    constexpr int kAppend = O_APPEND | O_CREAT | O_NOFOLLOW;
    // Read access is wanted only to look for an end-of-file mark; a log the
    // door may write but not read still takes the line.
    bool canRead = true;
    const auto mode = static_cast<mode_t>(createMode);
    int fd = openWithoutBlocking(path, O_RDWR | kAppend, mode);
    if (fd < 0 && errno == EACCES) {
        canRead = false;
        fd = openWithoutBlocking(path, O_WRONLY | kAppend, mode);
    }
    if (fd < 0) throwForErrno(errno, path);
    FileDescriptor file(fd);
    checkOpenedRegular(fd);

    lockExclusive(fd);
    if (canRead) dropTrailingEndOfFileMark(fd);
    appendWholeOrNothing(fd, line);
    // Closing releases the lock.
    if (file.close() != 0) throw RunTimeError{errorNumberFromErrno(errno)};
}

namespace {

constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// Whether `entry` is a name mkstemp made for replacing `name`: "." name "."
// and six letters or digits.
bool isTemporaryName(std::string_view entry, std::string_view name) {
    const std::size_t stem = name.size() + 2;
    if (entry.size() != stem + kTemporarySuffix.size() - 1 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[stem - 1] != '.') {
        return false;
    }
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem), entry.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporary files of `name` in `directory` that a writer killed
// before its rename left there: a live writer holds a lock on its temporary
// file, so one that can be locked has nobody writing it. Only regular files
// of this user are touched, and only under the lock.
void sweepAbandonedTemporaries(const std::string& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, name)) continue;
        const std::string temporary = directory + "/" + entry->d_name;
        struct stat before {};
        if (::lstat(temporary.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != ::geteuid()) {
            continue;
        }
        const int fd = openWithoutBlocking(temporary, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        FileDescriptor file(fd);
        struct stat opened {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0) continue;
        struct stat now {};
        // Still the file that was locked under that name.
        if (::lstat(temporary.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
            ::unlink(temporary.c_str());
        }
    }
    ::closedir(dir);
}

// A new temporary file for replacing `target`, locked for as long as it is
// open. A sweep by another run may remove it between its creation and the
// lock; then another is made.
FileDescriptor lockedTemporaryFile(const std::string& target, std::string& tempPath) {
    const std::string directory = directoryOf(target);
    for (;;) {
        tempPath = directory + "/." + std::string(fileNameOf(target)) + std::string(kTemporarySuffix);
        const int fd = ::mkstemp(tempPath.data());
        if (fd < 0) {
            const int err = errno;
            struct stat info {};
            const bool missingDir = err == ENOENT && ::stat(directory.c_str(), &info) != 0;
            throw RunTimeError{errorNumberFromErrno(err, missingDir ? ErrnoContext::MissingDir : ErrnoContext::File)};
        }
        FileDescriptor file(fd);
        try {
            lockExclusive(fd);
        } catch (...) {
            ::unlink(tempPath.c_str());
            throw;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return file;
    }
}

}  // namespace

void replaceFileAtomically(const std::string& path, std::string_view contents) {
    checkPath(path);
    // A link (one announcement shared by every node) stays a link: its
    // target is what is replaced.
    const std::string target = followTrustedLinks(path, model::kPermissionDenied);
    sweepAbandonedTemporaries(directoryOf(target), fileNameOf(target));
    std::string tempPath;
    FileDescriptor file = lockedTemporaryFile(target, tempPath);
    const int fd = file.get();

    try {
        writeOrThrow(fd, contents);
        if (::fsync(fd) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
        // A file that is replaced keeps its permissions.
        mode_t mode = 0644;
        struct stat existing {};
        if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
        if (::fchmod(fd, mode) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
        // Renamed while still open and locked, so no sweep takes it first.
        if (::rename(tempPath.c_str(), target.c_str()) != 0) throwForErrno(errno, target);
    } catch (...) {
        ::unlink(tempPath.c_str());
        throw;
    }
    if (file.close() != 0) throw RunTimeError{errorNumberFromErrno(errno)};
}

}  // namespace vantrell::platform
