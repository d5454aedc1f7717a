#include "terminal_renderer.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <ncursesw/curses.h>

#include "cp437.hpp"
#include "errors.hpp"

namespace vantrell::platform {

namespace {

// Kept process-wide so a signal handler can put the terminal back without
// reaching into a renderer object.
struct SavedModes {
    int fd = -1;
    termios modes{};
    bool valid = false;
};
SavedModes gSavedOutput;
SavedModes gSavedInput;
volatile std::sig_atomic_t gEmergencyArmed = 0;

constexpr char kEmergencyReset[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

SavedModes saveModes(int fd) {
    SavedModes saved;
    saved.fd = fd;
    saved.valid = tcgetattr(fd, &saved.modes) == 0;
    return saved;
}

void putBackModes(const SavedModes& saved) {
    if (saved.valid) tcsetattr(saved.fd, TCSANOW, &saved.modes);
}

bool localeIsUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// ncursesw emits UTF-8 only under a UTF-8 character-type locale. Only LC_CTYPE
// is touched: the number formatting of the rest of the program must not follow
// the user's locale.
void ensureUtf8Locale() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current == nullptr || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0) {
        std::setlocale(LC_CTYPE, "");
    }
    if (!localeIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// PC colour numbers 0..7 in curses terms; 8..15 are the same hues brighter.
constexpr short kCursesHue[8] = {
    COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN, COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
};

void closeCopy(std::FILE* stream, int fd) {
    if (stream != nullptr) {
        std::fclose(stream);
    } else if (fd >= 0) {
        close(fd);
    }
}

[[noreturn]] void cannotOpenTerminal() { throw RunTimeError{68}; }

bool terminalTypeKnown(const char* type, int fd);

}  // namespace

TerminalRenderer::TerminalRenderer(int inputFd, int outputFd, const std::string& terminalType)
    : outputFd_(outputFd) {
    ensureUtf8Locale();

    // Close-on-exec: the sysop's shell gets its terminal on 0-2 and nothing else.
    const int inputCopy = fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
    const int outputCopy = fcntl(outputFd, F_DUPFD_CLOEXEC, 0);
    if (inputCopy >= 0) in_ = fdopen(inputCopy, "r");
    if (outputCopy >= 0) out_ = fdopen(outputCopy, "w");
    if (in_ == nullptr || out_ == nullptr) {
        closeCopy(in_, inputCopy);
        closeCopy(out_, outputCopy);
        cannotOpenTerminal();
    }

    const SavedModes output = saveModes(outputFd);
    const SavedModes input = inputFd == outputFd ? SavedModes{} : saveModes(inputFd);

    const char* type = terminalType.empty() ? nullptr : terminalType.c_str();
    // Checked first because a newterm() that fails leaks its half-built screen.
    if (terminalTypeKnown(type, outputFd)) screen_ = newterm(type, out_, in_);
    if (screen_ == nullptr) {
        std::fclose(in_);
        std::fclose(out_);
        in_ = out_ = nullptr;
        cannotOpenTerminal();
    }
    set_term(screen_);

    gEmergencyArmed = 0;
    gSavedOutput = output;
    gSavedInput = input;
    gEmergencyArmed = 1;

    // ncurses only writes: the caller reads the keyboard from the fd, so no
    // key translation, and no polling of the input for typeahead.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, TRUE);  // lets a scrolled window go out as a scroll

    if (has_colors() && start_color() == OK && COLORS >= 8) {
        colour_ = true;
        brightColours_ = COLORS >= 16;
    }
}

TerminalRenderer::~TerminalRenderer() { restore(); }

short TerminalRenderer::pairFor(int fg, int bg) {
    const bool bright = fg >= 8;
    const int hueIndex = fg % 8;
    // Without 16 colours a bright foreground is the base hue in bold, so it
    // shares the pair of that hue.
    short& pair = pairs_[brightColours_ ? fg : hueIndex][bg];
    if (pair != 0) return pair;
    if (nextPair_ >= COLOR_PAIRS) return 0;
    const short foreground = static_cast<short>(kCursesHue[hueIndex] + (bright && brightColours_ ? 8 : 0));
    if (init_pair(nextPair_, foreground, kCursesHue[bg]) != OK) return 0;
    pair = nextPair_++;
    return pair;
}

void TerminalRenderer::syncTerminalSize() {
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
    if (!is_term_resized(size.ws_row, size.ws_col)) return;
    resizeterm(size.ws_row, size.ws_col);
    // The terminal may have reflowed what it showed: repaint it all.
    clearok(curscr, TRUE);
    mustDraw_ = true;
}

void TerminalRenderer::draw(const PcScreen& screen) {
    if (screen_ == nullptr || suspended_) return;
    set_term(screen_);
    syncTerminalSize();

    const bool cursorMoved = screen.cursorRow() != lastCursorRow_ || screen.cursorColumn() != lastCursorColumn_ ||
                             screen.cursorVisible() != lastCursorVisible_;
    if (!mustDraw_ && !cursorMoved && &screen == lastScreen_ && screen.generation() == lastGeneration_ &&
        LINES == lastLines_ && COLS == lastColumns_) {
        return;
    }

    const int rows = std::min(LINES, PcScreen::kRows);
    const int columns = std::min(COLS, PcScreen::kColumns);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const PcScreen::Cell& cell = screen.at(row, column);
            attr_t attributes = A_NORMAL;
            short pair = 0;
            if (colour_) {
                pair = pairFor(cell.fg, cell.bg);
                if (cell.fg >= 8 && !brightColours_) attributes |= A_BOLD;
            } else {
                if (cell.fg >= 8) attributes |= A_BOLD;
                if (cell.bg != 0) attributes |= A_REVERSE;
            }
            const wchar_t glyph[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), L'\0'};
            cchar_t drawn;
            if (setcchar(&drawn, glyph, attributes, pair, nullptr) != OK) {
                const wchar_t fallback[2] = {L'?', L'\0'};
                setcchar(&drawn, fallback, attributes, pair, nullptr);
            }
            // The bottom-right cell reports ERR (the cursor cannot advance)
            // but is drawn all the same.
            mvadd_wch(row - 1, column - 1, &drawn);
        }
    }

    if (rows > 0 && columns > 0) {
        // A cursor waiting beyond the row shows on the last column.
        move(std::min(screen.cursorRow(), rows) - 1, std::min(screen.cursorColumn(), columns) - 1);
    }
    curs_set(screen.cursorVisible() ? 1 : 0);
    refresh();

    mustDraw_ = false;
    lastScreen_ = &screen;
    lastGeneration_ = screen.generation();
    lastCursorRow_ = screen.cursorRow();
    lastCursorColumn_ = screen.cursorColumn();
    lastCursorVisible_ = screen.cursorVisible();
    lastLines_ = LINES;
    lastColumns_ = COLS;
}

void TerminalRenderer::resized() { mustDraw_ = true; }

void TerminalRenderer::bell() {
    if (screen_ == nullptr || suspended_) return;
    set_term(screen_);
    beep();
}

void TerminalRenderer::suspend() {
    if (screen_ == nullptr || suspended_) return;
    set_term(screen_);
    def_prog_mode();
    endwin();
    suspended_ = true;
}

void TerminalRenderer::resume() {
    if (screen_ == nullptr || !suspended_) return;
    set_term(screen_);
    reset_prog_mode();
    clearok(curscr, TRUE);
    refresh();
    suspended_ = false;
    mustDraw_ = true;
}

void TerminalRenderer::restore() {
    if (screen_ == nullptr) return;
    set_term(screen_);
    if (!suspended_) endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(in_);
    std::fclose(out_);
    in_ = out_ = nullptr;

    // endwin() puts back the modes ncurses found; set ours too, so the
    // terminal ends exactly as it was handed over.
    gEmergencyArmed = 0;
    putBackModes(gSavedInput);
    putBackModes(gSavedOutput);
}

void emergencyTerminalRestore() {
    if (gEmergencyArmed == 0) return;
    gEmergencyArmed = 0;
    const int savedErrno = errno;
    if (gSavedOutput.fd >= 0) {
        const char* pending = kEmergencyReset;
        std::size_t left = sizeof kEmergencyReset - 1;
        while (left > 0) {
            const ssize_t written = ::write(gSavedOutput.fd, pending, left);
            if (written > 0) {
                pending += written;
                left -= static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }
    putBackModes(gSavedInput);
    putBackModes(gSavedOutput);
    errno = savedErrno;
}

}  // namespace vantrell::platform

// term.h defines its capability names (bell, columns, lines, ...) as macros,
// so it comes last, after every use of those words above.
#include <ncursesw/term.h>

namespace vantrell::platform {
namespace {

bool terminalTypeKnown(const char* type, int fd) {
    TERMINAL* const previous = cur_term;
    int status = 0;
    if (setupterm(type, fd, &status) != OK) return false;
    del_curterm(set_curterm(previous));
    return true;
}

}  // namespace
}  // namespace vantrell::platform
