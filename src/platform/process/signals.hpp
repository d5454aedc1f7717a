#pragma once

namespace vantrell::platform {

// Turns SIGHUP, SIGTERM and SIGINT into a byte on a self-pipe that the
// waiting loop polls; no work is done inside a handler. SIGPIPE is ignored
// (a hung-up line reports EPIPE instead), and so is SIGXFSZ (a write past the
// file size limit fails with EFBIG, a full disk). Any other signal whose default
// action ends the process (a crash, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// signals, ...) restores the local terminal and then ends the process as the
// signal would.
void installSignalHandlers();

// What a fatal signal puts back before it ends the process (the caller's
// line modes, the sysop's terminal, the console's socket), run in the order
// registered. Each must be async-signal-safe. Registered at start-up by
// whoever owns the thing, so that signals links none of them; registering
// one again keeps its first place.
void restoreOnFatalSignal(void (*restore)());

// The first thing a run does: SIGHUP, SIGTERM and SIGINT get their handlers
// and are let through, even where the starter held them blocked. One that
// came before is delivered to the handler then, and waits to be taken. Opens
// nothing: the self-pipe comes with installSignalHandlers.
void catchTerminationSignals();

// The read end of the self-pipe (-1 before installSignalHandlers).
int signalFd();

// The oldest termination signal that arrived and was not taken yet, or 0.
int takeTerminationSignal();

// True when a termination signal waits to be taken.
bool signalPending();

// SIGHUP or SIGTERM when that is the signal that waits (the run is to end
// now, not after what it waits for, such as a shell), else 0.
int pendingHangUpOrTermination();

// Counts the termination signals that arrived, taken or not: a value read
// before a signal differs from one read after it.
unsigned terminationSignalsSeen();

// The process group of the sysop's shell while it runs (0: none): a fatal
// signal hangs it up on the way out.
void shellGroupRunning(int group);

// While a shell runs, the terminal's quit key belongs to it; SIGINT keeps
// its handler (the shell's process group gets the terminal's interrupts).
void ignoreInterruptKeys(bool ignore);

}  // namespace vantrell::platform
