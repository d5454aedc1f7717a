#pragma once
// The door's timing knobs, in one place, each with why it has that value.
// Every one is a trade between how soon something is noticed and how much
// work noticing it costs; none of them is visible to the caller as a delay.

namespace vantrell::model::timing {

// Step boundaries a real run lets pass between full checks: long output
// passes millions of them, and a key is still seen within microseconds.
inline constexpr int kBoundaryStride = 8;
// The sysop's keyboard is read no more often than this between waits, so
// long output does not pay a system call per boundary.
inline constexpr int kKeyboardPollMillis = 2;
// ...and at the first look after this much output besides: a line that
// takes everything at once sends megabytes in those milliseconds, and a key
// (F10) must end the call long before the announcement does. One read of
// the keyboard per 64 KB costs nothing beside the output.
inline constexpr long kKeyboardLookBytes = 64 * 1024;
// Long output is drawn on the sysop's terminal at most this often (about 33
// frames a second); waits and exits draw at once.
inline constexpr int kDrawIntervalMillis = 30;
// A lone ESC from the sysop's terminal is the ESC key once this passes with
// no further byte; an escape sequence arrives well within it, even over ssh.
inline constexpr int kEscapeTimeoutMillis = 25;
// Where the driver cannot report modem-line changes, a wait reads them
// again this often, so a dropped carrier is still acted on at once.
inline constexpr int kModemRecheckMillis = 50;
// A wait on a line that cannot say when input comes (no descriptor to poll)
// looks at it again this often.
inline constexpr int kNoInputRecheckMillis = 50;
// How long a send waits for the line before it looks at the checks (time,
// carrier, hot keys) again.
inline constexpr int kStalledSendWaitMillis = 100;
// How long closing the buffered line waits for a line that takes nothing at
// all; a slow line that keeps taking output is waited for.
inline constexpr int kCloseDrainMillis = 1000;
// Output the sysop's terminal does not take within this is dropped when the
// screen is closed or handed to a shell: a dead ssh session cannot hold the
// door.
inline constexpr int kHandOverMillis = 1000;
// How long the way out (F10, the time limit, the error trap) may wait for a
// caller who stopped reading before the rest of its output is dropped.
inline constexpr int kStalledLineGraceMillis = 2000;
// How long the kernel's output queue of a caller's line may stay stuck at
// the end before it is discarded; the same 2 s every way out gives the line.
inline constexpr int kLineDrainMillis = 2000;
// A pty keeps no output queue of its own to wait for: what the door wrote last
// is given this long to be read by the board at the other end, which may
// stop reading the moment it sees the door end.
inline constexpr int kPtyReaderMomentMillis = 300;
// How often that drain looks at the queue again.
inline constexpr int kLineDrainPollMillis = 10;
// A console whose socket takes nothing for this long while the door has
// screens for it has stopped reading: it is dropped, not kept for ever.
inline constexpr int kConsoleStallMillis = 10000;
// A connection to the console socket that has not said Hello within this is
// closed: a console says it the moment it connects, and one that never does
// would otherwise hold a descriptor, and once a place, for the whole run.
inline constexpr int kConsoleHelloMillis = 3000;

}  // namespace vantrell::model::timing
