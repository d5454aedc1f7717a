#pragma once
// Whose terminal a descriptor is on, as the kernel answers it: the one rule
// that keeps the sysop's screen, hot keys and shell off a caller's line.
#include <sys/types.h>

namespace vantrell::platform {

// True when `a` and `b` may be the same terminal or the same open file:
// the same tty device (an alias such as /dev/tty or /dev/console resolved
// by the descriptor to the terminal behind it), both this session's
// controlling terminal, or an alias the kernel would not resolve. Two
// descriptors that are not terminals are the same when they share a file.
bool maySameTerminal(int a, int b);

// True when `fd` is a terminal whose device the kernel names for certain:
// not an alias it would not resolve.
bool knownTerminal(int fd);

// True when the door runs in the first process group of its session: a
// program that made the session (a board's forkpty, script, a terminal
// emulator running the door as its command) started it, not a sysop's shell
// with job control, which runs each command in a group of its own. A
// terminal of such a session may be a board's pty with a caller at its far
// end, so nothing proves it is the sysop's.
bool startedAsSessionCommand();

// True for the device number of a pty's slave side (Unix 98 or BSD).
bool isPtySlaveDevice(dev_t device);

// True when a terminal may be the sysop's by how the door was started on it:
// the door is its foreground job, in a group of its own (a shell with job
// control started it), or, for a board that is its session's leader on a
// console of the sysop's, in its session's first group with `localScreen`.
bool mayBeTheSysops(int fd, bool localScreen);

// True when the door is in the foreground process group of terminal `fd`:
// it may draw there and read keys without being stopped.
bool inForegroundOf(int fd);

// True when `fd` is a terminal whose foreground process group is another
// than the door's: the door runs as a background job of it, and anything it
// did there would stop it (SIGTTOU, SIGTTIN) while its caller waits.
bool inBackgroundOf(int fd);

// True when standard error is a regular file or the journal (systemd's
// JOURNAL_STREAM names it): a log the board's caller never sees, where a pipe
// or a socket may be forwarded to the caller.
bool standardErrorIsALog();

// What the door was handed on standard input.
enum class StandardInput {
    Bytes,    // a pty, a socket or a pipe: a board's line to its caller
    Serial,   // a serial device with modem lines (a getty-style launcher)
    Console,  // a virtual console or the system console: a board's own screen
    Nothing,  // /dev/null, a file, or nothing open
};
StandardInput standardInputKind();

// True when standard input is /dev/null.
bool standardInputIsNull();

}  // namespace vantrell::platform
