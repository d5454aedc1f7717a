#pragma once
// The sysop's terminal modes while the renderer holds the terminal, kept
// process-wide so that a stop (SIGTSTP) or a fatal signal can put the
// terminal back without reaching into a renderer.
#include <termios.h>

namespace vantrell::platform {

// A descriptor's terminal modes as they were read; not valid when they could
// not be read.
struct SavedModes {
    int fd = -1;
    termios modes{};
    bool valid = false;
};

SavedModes saveModes(int fd);
void putBackModes(const SavedModes& saved);

// Installs the handlers of SIGTSTP (a stop hands the terminal back as it was
// and takes it again on SIGCONT) and SIGWINCH (the next draw reads the size
// from the terminal), each unless the program already handles or ignores
// it. Called before newterm(): ncurses then leaves both alone, as its own
// handlers would talk to the pipe it writes into.
void handleStopAndResize();

// The renderer took the terminal: from now on a stop and an emergency
// restore put back `output` and `input`, writing through `writeFd`, a
// descriptor that never blocks.
void holdTerminal(const SavedModes& output, const SavedModes& input, int writeFd);
// The modes the renderer draws in, set again when the program continues
// after a stop.
void setDrawingModes(const termios& modes, bool valid);
// A shell gets the terminal in the modes it had before the renderer took it;
// a stop meanwhile leaves it alone, until the renderer takes it back.
void handTerminalOver();
void takeTerminalBack();
// The renderer lets go: the terminal gets its modes from before back, and
// neither a stop nor an emergency restore touches it any more.
void releaseTerminal();
// True once after a stop gave the terminal back to the program: what it
// shows now is whatever was drawn meanwhile.
bool takeRepaintAfterStop();

// For a fatal signal handler: resets attributes, shows the cursor, leaves the
// alternate screen and puts back the terminal modes saved when the renderer
// was built. Async-signal-safe; does nothing when no renderer holds the
// terminal.
void emergencyTerminalRestore();

}  // namespace vantrell::platform
