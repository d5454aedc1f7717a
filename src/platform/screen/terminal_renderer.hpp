#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <termios.h>

#include "model/pc_screen.hpp"

struct screen;  // ncurses' SCREEN, kept out of this header

namespace vantrell::platform {

// Draws a PcScreen on the sysop's terminal through ncurses. Output only: the
// keyboard bytes are read from the input fd by the caller, never by ncurses.
// One renderer at a time per process (ncurses and the emergency restore keep
// process-wide state).
//
// A terminal that stops reading (a dead ssh session, XOFF, a pane nobody
// reads) never blocks the program: ncurses writes into a pipe, and what the
// terminal does not take at once waits in a buffer. While it waits no new
// draw is made; once the terminal takes it, the latest screen is drawn.
class TerminalRenderer {
public:
    // Takes over the terminal on the given fds (a tty). `terminalType` names
    // the terminfo entry; empty means $TERM, and when $TERM is unset, empty
    // or unknown a plain description (ansi, else vt100) is used and a
    // one-line warning goes to standard error once the terminal is restored.
    // Throws RunTimeError{kDeviceUnavailable} when the terminal cannot be opened. Handles
    // SIGWINCH and SIGTSTP (a stop hands the terminal back, a continue takes
    // it again) unless the program already does.
    TerminalRenderer(int inputFd, int outputFd, const std::string& terminalType = {});
    ~TerminalRenderer();
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    // Shows the screen; only the changes since the last draw reach the
    // terminal. Sits top left in a larger terminal. A terminal smaller than
    // 80x25 is told so on a row of its own (and on standard error once the
    // terminal is restored); its columns are cut, and when it is short the
    // status bar (rows 24-25) stays at its bottom under as many of rows 1-23
    // as fit, those around the cursor.
    // The renderer keeps a reference to `screen` to draw it again once a
    // terminal that stopped reading takes output: it must outlive the
    // renderer or the next draw.
    void draw(const model::PcScreen& screen);

    void bell();

    // Hands the terminal back in its normal modes (for a shell) and takes it
    // over again; the first draw after resume() repaints everything.
    void suspend();
    void resume();

    // Leaves the terminal as it was before construction. Idempotent. Output
    // the terminal does not take within a second is dropped.
    void restore();

    // The descriptor to wait on for room (POLLOUT) while drawn output waits
    // for the terminal, else -1.
    int pendingOutputFd() const;
    // Passes on what the terminal takes now, without waiting; once nothing
    // waits any more, draws the latest screen if it was held back.
    void flushPending();

private:
    short pairFor(int fg, int bg);
    // The screen row (1-25) each terminal row shows, 0 for the notice row
    // and -1 for a row left blank; `noticeRow` is where the notice goes, -1
    // for none.
    void arrangeRows(const model::PcScreen& screen, std::vector<int>& shown, int& noticeRow);
    void drawNotice(int row);
    static std::string sizeText();
    void syncTerminalSize();
    // Moves what ncurses wrote into the pending buffer and passes on what
    // the terminal takes; true when nothing waits any more.
    bool collectAndWrite();
    // The same, waiting up to `millis` for the terminal to take it all.
    bool writeWithin(int millis);
    void putCapability(const char* name);

    int terminalFd_ = -1;  // the terminal, non-blocking, for our own writes
    int pipeRead_ = -1;    // where ncurses' output is collected
    std::string pending_;
    const model::PcScreen* wanted_ = nullptr;  // the screen the last draw was asked for
    termios programModes_{};
    bool programModesValid_ = false;
    std::string warning_;
    // What the terminal was told of its size, for standard error afterwards.
    std::string sizeNotice_;
    // The first of rows 1-23 a short terminal shows, kept while the cursor
    // is on the status bar.
    int firstTextRow_ = 1;

    screen* screen_ = nullptr;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    int outputFd_ = -1;
    bool colour_ = false;
    bool brightColours_ = false;
    bool suspended_ = false;

    // Lazily allocated colour pairs, 0 = none yet.
    std::array<std::array<short, 8>, 16> pairs_{};
    short nextPair_ = 1;

    // What the last draw showed, to skip a draw that would change nothing.
    bool mustDraw_ = true;
    const model::PcScreen* lastScreen_ = nullptr;
    std::uint64_t lastGeneration_ = 0;
    int lastCursorRow_ = 0;
    int lastCursorColumn_ = 0;
    bool lastCursorVisible_ = false;
    int lastLines_ = 0;
    int lastColumns_ = 0;
};

}  // namespace vantrell::platform
