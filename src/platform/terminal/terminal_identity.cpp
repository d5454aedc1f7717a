#include "platform/terminal/terminal_identity.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace vantrell::platform {

namespace {

// Names that stand for another terminal: the controlling terminal, the
// system console and the current virtual console.
bool isAliasDevice(dev_t device) {
    return device == makedev(5, 0) || device == makedev(5, 1) || device == makedev(4, 0);
}

struct Terminal {
    std::optional<dev_t> device;  // none when an alias stays unresolved
    bool controlling = false;     // this session's controlling terminal
};

// The terminal `fd` is on, or none when it is not a terminal. A descriptor
// opened through an alias reports the alias's number; TIOCGDEV gives the
// terminal behind it.
std::optional<Terminal> terminalOf(int fd) {
    if (fd < 0 || !::isatty(fd)) return std::nullopt;
    Terminal terminal;
    const pid_t owner = ::tcgetsid(fd);
    terminal.controlling = owner >= 0 && owner == ::getsid(0);
    unsigned int encoded = 0;
    if (::ioctl(fd, TIOCGDEV, &encoded) == 0) {
        // The kernel's encoding of a device number: 12 bits of major above
        // the low 8 bits of minor, the rest of minor above those.
        const unsigned int major = (encoded & 0xfff00u) >> 8;
        const unsigned int minor = (encoded & 0xffu) | ((encoded >> 12) & 0xfff00u);
        terminal.device = makedev(major, minor);
    } else if (struct stat status{}; ::fstat(fd, &status) == 0) {
        terminal.device = status.st_rdev;
    }
    if (terminal.device && isAliasDevice(*terminal.device)) terminal.device.reset();
    return terminal;
}

bool sameOpenFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool maySameTerminal(int a, int b) {
    if (a < 0 || b < 0) return false;
    if (a == b) return true;
    const std::optional<Terminal> ta = terminalOf(a);
    const std::optional<Terminal> tb = terminalOf(b);
    if (!ta && !tb) return sameOpenFile(a, b);
    if (!ta || !tb) return false;
    if (ta->controlling && tb->controlling) return true;
    if (!ta->device || !tb->device) return true;
    return *ta->device == *tb->device;
}

bool knownTerminal(int fd) {
    const std::optional<Terminal> terminal = terminalOf(fd);
    return terminal && terminal->device;
}

bool startedAsSessionCommand() { return ::getpgrp() == ::getsid(0); }

StandardInput standardInputKind() {
    struct stat status {};
    if (::fstat(0, &status) != 0) return StandardInput::Nothing;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return StandardInput::Bytes;
    // Opened as the console (or the current virtual console), whatever
    // device is behind it: a board's own screen.
    if (S_ISCHR(status.st_mode) && (status.st_rdev == makedev(5, 1) || status.st_rdev == makedev(4, 0))) {
        return StandardInput::Console;
    }
    const std::optional<Terminal> terminal = terminalOf(0);
    if (!terminal) return StandardInput::Nothing;
    if (!terminal->device) return StandardInput::Console;
    const unsigned int major = ::major(*terminal->device);
    const unsigned int minor = ::minor(*terminal->device);
    if (isPtySlaveDevice(*terminal->device)) return StandardInput::Bytes;
    // Virtual consoles (4, 1..63) and the console (5, 1).
    if ((major == 4 && minor < 64) || major == 5) return StandardInput::Console;
    int lines = 0;
    return ::ioctl(0, TIOCMGET, &lines) == 0 ? StandardInput::Serial : StandardInput::Bytes;
}

bool standardInputIsNull() {
    struct stat status {};
    return ::fstat(0, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

bool isPtySlaveDevice(dev_t device) {
    const unsigned int major = ::major(device);
    return (major >= 136 && major <= 143) || major == 3;
}

bool mayBeTheSysops(int fd, bool localScreen) {
    return inForegroundOf(fd) && (!startedAsSessionCommand() || localScreen);
}

bool inForegroundOf(int fd) { return ::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp(); }

bool inBackgroundOf(int fd) {
    if (!::isatty(fd)) return false;
    const pid_t foreground = ::tcgetpgrp(fd);
    return foreground > 0 && foreground != ::getpgrp();
}

bool standardErrorIsALog() {
    struct stat status {};
    if (::fstat(2, &status) != 0) return false;
    if (S_ISREG(status.st_mode)) return true;
    // "DEVICE:INODE" of the stream systemd connected standard error to.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !S_ISSOCK(status.st_mode)) return false;
    char* end = nullptr;
    const unsigned long long device = std::strtoull(stream, &end, 10);
    if (end == stream || *end != ':') return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    return end != inodeText && *end == '\0' && device == static_cast<unsigned long long>(status.st_dev) &&
           inode == static_cast<unsigned long long>(status.st_ino);
}

}  // namespace vantrell::platform
