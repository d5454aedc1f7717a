/*
 * Reads text files whole into memory and hands them out line by line, appends to logs under a
 * lock, and replaces a file through a temporary one. Paths pass the shared name check before
 * anything is opened, and failures surface as RunTimeError numbers, mostly translated from errno.
 * A reader fixes its end at the first Ctrl-Z, then only moves its position forward, which its
 * cached line-break positions rely on. Appending runs in a set order: lock, cut an end-of-file
 * mark, write, close.
 */
#include "text_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "errors.hpp"

namespace vantrell::platform {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = '\x1a';  // Ctrl-Z
constexpr char kNul = '\0';
constexpr off_t kEndOfFileSearch = 128;

// Closes a descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // Not copyable: two owners would close the same descriptor number twice.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now so that a failing close can be reported.
    int close() {
        int result = ::close(fd_);
        // Cleared even when the close failed, so the destructor never closes a number that may by
        // then belong to another open file.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::string_view fileNameOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "x/a.log" gives "x", "/a.log" gives "/" and a bare "a.log" gives ".", so the result can always
// be passed to stat or put before a slash.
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
    if (path.empty()) throw RunTimeError{52};
    for (char c : fileNameOf(path)) {
        if (!nameCharacterAllowed(static_cast<unsigned char>(c))) throw RunTimeError{64};
    }
}

bool parentIsMissing(const std::string& path) {
    struct stat info {};
    return ::stat(directoryOf(path).c_str(), &info) != 0;
}

// `err` arrives by value because the stat() made in parentIsMissing() may overwrite errno. Only
// ENOENT needs that second look, to tell a missing directory from a missing file.
[[noreturn]] void throwForErrno(int err, const std::string& path) {
    bool missingDir = err == ENOENT && parentIsMissing(path);
    throw RunTimeError{errorNumberFromErrno(err, missingDir)};
}

std::string readAll(int fd, off_t sizeHint) {
    // The extra byte lets a correct hint finish without growing: 100 bytes fill 100 of 101, and
    // the next read finds room for one byte and returns 0. A hint of 0 starts with one byte and
    // doubles from there.
    std::string bytes;
    // The size is only a hint: the file may grow while it is read.
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(sizeHint, 0)) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw RunTimeError{errorNumberFromErrno(errno)};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// One write() may take only part of the data, so the rest is offered again until nothing is left.
// On failure, what was already written stays in the file.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t wrote = ::write(fd, data.data(), data.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw RunTimeError{errorNumberFromErrno(errno)};
        }
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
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
    // For a 1000-byte file the search starts at 872; a mark found at index 118 of the tail cuts
    // the file to 990 bytes. Everything after the mark goes with it.
    off_t start = std::max<off_t>(info.st_size - kEndOfFileSearch, 0);
    char tail[kEndOfFileSearch];
    ssize_t got;
    do {
        got = ::pread(fd, tail, static_cast<std::size_t>(info.st_size - start), start);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw RunTimeError{errorNumberFromErrno(errno)};
    std::string_view tailText(tail, static_cast<std::size_t>(got));
    std::size_t mark = tailText.find(kEndOfFile);
    if (mark == std::string_view::npos) return;
    if (::ftruncate(fd, start + static_cast<off_t>(mark)) != 0) {
        throw RunTimeError{errorNumberFromErrno(errno)};
    }
}

}  // namespace

TextFileReader::TextFileReader(const std::string& path) {
    checkPath(path);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwForErrno(errno, path);
    FileDescriptor file(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) throw RunTimeError{75};

    bytes_ = readAll(fd, S_ISREG(info.st_mode) ? info.st_size : 0);
    std::size_t mark = bytes_.find(kEndOfFile);
    end_ = mark == std::string::npos ? bytes_.size() : mark;
}

TextFileReader TextFileReader::fromBytes(std::string bytes) {
    TextFileReader reader;
    reader.bytes_ = std::move(bytes);
    std::size_t mark = reader.bytes_.find(kEndOfFile);
    reader.end_ = mark == std::string::npos ? reader.bytes_.size() : mark;
    return reader;
}

// A file of only NUL bytes still has characters left, so it reads as one
// empty line: atEnd() looks at the bytes, not at what survives dropping.
bool TextFileReader::atEnd() const { return pos_ >= end_; }

// Gives the first `c` at or after pos_, or end_ when there is none. A cached position that pos_
// has not passed is still the first one. Without the cache, a file with only line feeds would be
// scanned to its end for a carriage return on every line.
std::size_t TextFileReader::next(char c, std::size_t& cached) const {
    if (searched_ && cached >= pos_) return cached;
    const void* hit = std::memchr(bytes_.data() + pos_, c, end_ - pos_);
    cached = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data()) : end_;
    return cached;
}

std::string TextFileReader::readLine() {
    if (atEnd()) throw RunTimeError{62};
    std::string_view rest = std::string_view(bytes_).substr(pos_, end_ - pos_);
    const std::size_t cr = next(kCarriageReturn, nextCr_);
    const std::size_t lf = next(kLineFeed, nextLf_);
    searched_ = true;
    const std::size_t found = std::min(cr, lf);
    // `found` counts from the start of the file, lineEnd from pos_; npos means the last line has
    // no line break.
    const std::size_t lineEnd = found >= end_ ? std::string_view::npos : found - pos_;
    std::string_view text = rest.substr(0, lineEnd);

    std::string line(text);
    if (line.find(kNul) != std::string::npos) std::erase(line, kNul);

    if (lineEnd == std::string_view::npos) {
        pos_ = end_;
    } else {
        pos_ += lineEnd + 1;
        // CR LF counts as one break: in "ab\r\ncd" the CR is at 2, pos_ becomes 3, then 4. A lone
        // CR or LF also ends a line.
        if (rest[lineEnd] == kCarriageReturn && pos_ < end_ && bytes_[pos_] == kLineFeed) ++pos_;
    }
    return line;
}

void appendLogLine(const std::string& path, std::string_view line) {
    checkPath(path);
    // Read access is wanted only to look for an end-of-file mark; a log the
    // door may write but not read still takes the line.
    bool canRead = true;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        canRead = false;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) throwForErrno(errno, path);
    FileDescriptor file(fd);

    // The lock comes before the mark is looked for, so another process appending through here
    // cannot add text between the size check and the cut. O_APPEND then puts the line at the end
    // as it is at that moment.
    lockExclusive(fd);
    if (canRead) dropTrailingEndOfFileMark(fd);
    writeAll(fd, line);
    // Closing releases the lock.
    if (file.close() != 0) throw RunTimeError{errorNumberFromErrno(errno)};
}

void replaceFileAtomically(const std::string& path, std::string_view contents) {
    checkPath(path);
    std::string directory = directoryOf(path);
    // Kept in the target's directory because rename() cannot cross file systems. "logs/a.txt"
    // gives "logs/.a.txt.XXXXXX", and mkstemp() writes the final name into the string.
    std::string tempPath = directory + "/." + std::string(fileNameOf(path)) + ".XXXXXX";
    int fd = ::mkstemp(tempPath.data());
    if (fd < 0) {
        int err = errno;
        struct stat info {};
        bool missingDir = err == ENOENT && ::stat(directory.c_str(), &info) != 0;
        throw RunTimeError{errorNumberFromErrno(err, missingDir)};
    }
    FileDescriptor file(fd);

    try {
        writeAll(fd, contents);
        // Flushed before the rename, so the name does not come to point at contents that have not
        // reached the disk.
        if (::fsync(fd) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
        // A file that is replaced keeps its permissions.
        mode_t mode = 0644;
        struct stat existing {};
        if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
        // mkstemp() creates the file readable by its owner only, so the mode has to be set even
        // for a new file.
        if (::fchmod(fd, mode) != 0) throw RunTimeError{errorNumberFromErrno(errno)};
        if (file.close() != 0) throw RunTimeError{errorNumberFromErrno(errno)};
        if (::rename(tempPath.c_str(), path.c_str()) != 0) throwForErrno(errno, path);
    } catch (...) {
        ::unlink(tempPath.c_str());
        throw;
    }
}

}  // namespace vantrell::platform
