#include "platform/screen/terminal_renderer.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <ncursesw/curses.h>

#include "model/cp437.hpp"
#include "model/errors.hpp"
#include "model/timing.hpp"
#include "platform/terminal/terminal_modes.hpp"
#include "platform/screen/terminfo.hpp"

namespace vantrell::platform {

using model::PcScreen;
using model::RunTimeError;
using model::cp437ToUnicode;

namespace {

using model::timing::kHandOverMillis;

// A full repaint of 80x25 cells with a colour change at each is far less;
// the pipe must hold one draw, as ncurses writes it before we read it.
constexpr int kPipeBytes = 1 << 20;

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

[[noreturn]] void cannotOpenTerminal() { throw RunTimeError{model::kDeviceUnavailable}; }

// A descriptor of its own for the terminal (a fresh open file, so making it
// non-blocking changes nothing for the program's other descriptors or for
// the shell); a plain copy when the terminal cannot be opened again.
int openTerminalForWriting(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) {
        if (const char* name = ttyname(fd)) own = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (own >= 0 && isatty(own)) return own;
    if (own >= 0) close(own);
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// newterm() for a terminal of the size `fd` has. ncurses asks its output
// descriptor (here the pipe) for the size and else takes LINES and COLUMNS
// from the environment: they hold the size while it starts, so that the
// scrolling region it sets up is the whole terminal.
SCREEN* newtermOfSize(const char* type, std::FILE* out, std::FILE* in, int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return newterm(type, out, in);
    std::optional<std::string> saved[2];
    const char* names[2] = {"LINES", "COLUMNS"};
    const int values[2] = {size.ws_row, size.ws_col};
    for (int i = 0; i < 2; ++i) {
        if (const char* value = std::getenv(names[i])) saved[i] = value;
        setenv(names[i], std::to_string(values[i]).c_str(), 1);
    }
    SCREEN* const opened = newterm(type, out, in);
    for (int i = 0; i < 2; ++i) {
        if (saved[i]) {
            setenv(names[i], saved[i]->c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    return opened;
}

}  // namespace

TerminalRenderer::TerminalRenderer(int inputFd, int outputFd, const std::string& terminalType) : outputFd_(outputFd) {
    ensureUtf8Locale();
    const std::string type = chooseTerminalType(terminalType, outputFd, warning_);

    // ncurses writes into the pipe from the start (newterm() already sends
    // the terminal's start-up strings), never to the terminal itself.
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (outOfDescriptors()) throw RunTimeError{model::kTooManyFiles};
        cannotOpenTerminal();
    }
    fcntl(pipeFds[1], F_SETPIPE_SZ, kPipeBytes);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    pipeRead_ = pipeFds[0];
    terminalFd_ = openTerminalForWriting(outputFd);

    const int inputCopy = fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
    if (inputCopy >= 0) in_ = fdopen(inputCopy, "r");
    out_ = fdopen(pipeFds[1], "w");
    auto giveUp = [&] {
        // Out of descriptors is said as such (the terminal itself may be
        // fine), judged while this renderer's own are still held.
        const bool noDescriptors = outOfDescriptors();
        closeCopy(in_, inputCopy);
        closeCopy(out_, pipeFds[1]);
        in_ = out_ = nullptr;
        for (int fd : {pipeFds[0], terminalFd_}) {
            if (fd >= 0) close(fd);
        }
        pipeRead_ = terminalFd_ = -1;
        if (noDescriptors) throw RunTimeError{model::kTooManyFiles};
        cannotOpenTerminal();
    };
    if (in_ == nullptr || out_ == nullptr || terminalFd_ < 0) giveUp();

    const SavedModes output = saveModes(outputFd);
    const SavedModes input = inputFd == outputFd ? SavedModes{} : saveModes(inputFd);

    handleStopAndResize();
    screen_ = newtermOfSize(type.c_str(), out_, in_, outputFd);
    if (screen_ == nullptr) giveUp();
    set_term(screen_);

    holdTerminal(output, input, terminalFd_);

    // ncurses only writes: the caller reads the keyboard from the fd, so no
    // key translation, and no polling of the input for typeahead.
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

    // The modes ncurses would set for raw mode without echo and without a
    // flush on interrupt; set here, as ncurses' descriptor is the pipe.
    if (output.valid) {
        programModes_ = output.modes;
        programModes_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
        programModes_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | BRKINT | PARMRK);
        programModes_.c_lflag |= NOFLSH;  // intrflush(FALSE)
        programModes_.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        programModes_.c_cc[VMIN] = 1;
        programModes_.c_cc[VTIME] = 0;
        programModesValid_ = tcsetattr(outputFd, TCSANOW, &programModes_) == 0;
        setDrawingModes(programModes_, programModesValid_);
    }
    collectAndWrite();
}

TerminalRenderer::~TerminalRenderer() { restore(); }

short TerminalRenderer::pairFor(int fg, int bg) {
    const bool bright = fg >= 8;
    const int hueIndex = fg % 8;
    // Without 16 colours a bright foreground is the base hue in bold, so it
    // shares the pair of that hue.
    short& pair = pairs_[static_cast<std::size_t>(brightColours_ ? fg : hueIndex)][static_cast<std::size_t>(bg)];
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
    wanted_ = &screen;
    // The terminal has not taken the last draw yet: this one waits, and the
    // screen as it is then is drawn once the terminal takes output again.
    if (!collectAndWrite()) return;
    set_term(screen_);
    if (takeRepaintAfterStop()) {
        // Back from a stop: the terminal shows whatever was drawn meanwhile.
        clearok(curscr, TRUE);
        mustDraw_ = true;
    }
    syncTerminalSize();

    const bool cursorMoved = screen.cursorRow() != lastCursorRow_ || screen.cursorColumn() != lastCursorColumn_ ||
                             screen.cursorVisible() != lastCursorVisible_;
    if (!mustDraw_ && !cursorMoved && &screen == lastScreen_ && screen.generation() == lastGeneration_ &&
        LINES == lastLines_ && COLS == lastColumns_) {
        return;
    }

    std::vector<int> shown;
    int noticeRow = -1;
    arrangeRows(screen, shown, noticeRow);
    erase();
    const int columns = std::min(COLS, PcScreen::kColumns);
    int cursorAt = -1;
    for (int at = 0; at < static_cast<int>(shown.size()); ++at) {
        const int row = shown[static_cast<std::size_t>(at)];
        if (row < 1) continue;
        if (row == screen.cursorRow()) cursorAt = at;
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
            mvadd_wch(at, column - 1, &drawn);
        }
    }
    if (noticeRow >= 0) drawNotice(noticeRow);

    const bool cursorShown = cursorAt >= 0 && columns > 0;
    if (cursorShown) {
        // A cursor waiting beyond the row shows on the last column.
        move(cursorAt, std::min(screen.cursorColumn(), columns) - 1);
    }
    curs_set(screen.cursorVisible() && cursorShown ? 1 : 0);
    refresh();
    collectAndWrite();

    mustDraw_ = false;
    lastScreen_ = &screen;
    lastGeneration_ = screen.generation();
    lastCursorRow_ = screen.cursorRow();
    lastCursorColumn_ = screen.cursorColumn();
    lastCursorVisible_ = screen.cursorVisible();
    lastLines_ = LINES;
    lastColumns_ = COLS;
}

void TerminalRenderer::arrangeRows(const PcScreen& screen, std::vector<int>& shown, int& noticeRow) {
    constexpr int kStatusRows = 2;
    constexpr int kTextRows = PcScreen::kRows - kStatusRows;
    shown.assign(static_cast<std::size_t>(std::max(LINES, 0)), -1);
    noticeRow = -1;
    if (LINES >= PcScreen::kRows && COLS >= PcScreen::kColumns) {
        for (int row = 1; row <= PcScreen::kRows; ++row) shown[static_cast<std::size_t>(row - 1)] = row;
        return;
    }
    // Standard error is told of the first size only: once is enough.
    if (sizeNotice_.empty()) {
        sizeNotice_ = "the sysop's terminal was " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                      ", smaller than the 80x25 the door draws: part of the screen was cut off, the status bar "
                      "kept at the bottom";
    }
    if (LINES > PcScreen::kRows) {
        // Only too narrow: the notice goes below the screen.
        for (int row = 1; row <= PcScreen::kRows; ++row) shown[static_cast<std::size_t>(row - 1)] = row;
        noticeRow = PcScreen::kRows;
        shown[static_cast<std::size_t>(noticeRow)] = 0;
        return;
    }
    // Short: the notice on top, the status bar at the bottom, and between
    // them the text rows around the cursor.
    const int statusRows = std::min(LINES, kStatusRows);
    if (LINES > statusRows) {
        noticeRow = 0;
        shown[0] = 0;
    }
    for (int i = 0; i < statusRows; ++i) {
        shown[static_cast<std::size_t>(LINES - statusRows + i)] = PcScreen::kRows - statusRows + 1 + i;
    }
    const int textRows = LINES - statusRows - (noticeRow >= 0 ? 1 : 0);
    if (textRows <= 0) return;
    const int cursor = screen.cursorRow();
    if (cursor <= kTextRows) {
        if (cursor < firstTextRow_) firstTextRow_ = cursor;
        if (cursor >= firstTextRow_ + textRows) firstTextRow_ = cursor - textRows + 1;
    }
    firstTextRow_ = std::clamp(firstTextRow_, 1, kTextRows - textRows + 1);
    for (int i = 0; i < textRows; ++i) shown[static_cast<std::size_t>(1 + i)] = firstTextRow_ + i;
}

std::string TerminalRenderer::sizeText() {
    // The most a sysop needs first, as a narrow terminal cuts the rest.
    return "80x25 needed, this terminal is " + std::to_string(COLS) + "x" + std::to_string(LINES);
}

void TerminalRenderer::drawNotice(int row) {
    std::string text = " " + sizeText() + " ";
    const std::size_t width = static_cast<std::size_t>(std::max(COLS, 0));
    text.resize(width, ' ');
    attr_t attributes = A_REVERSE;
    short pair = 0;
    if (colour_) {
        pair = pairFor(15, 4);  // bright white on blue, as the door's own bars
        attributes = A_NORMAL;
    }
    attr_set(attributes, pair, nullptr);
    mvaddnstr(row, 0, text.c_str(), static_cast<int>(width) - (row == LINES - 1 ? 1 : 0));
    attr_set(A_NORMAL, 0, nullptr);
}

void TerminalRenderer::bell() {
    if (screen_ == nullptr || suspended_) return;
    set_term(screen_);
    beep();
    collectAndWrite();
}

bool TerminalRenderer::collectAndWrite() {
    if (out_ != nullptr) std::fflush(out_);
    if (pipeRead_ >= 0) {
        char chunk[16384];
        ssize_t n;
        while ((n = ::read(pipeRead_, chunk, sizeof chunk)) > 0) pending_.append(chunk, static_cast<std::size_t>(n));
    }
    while (!pending_.empty()) {
        const ssize_t written = ::write(terminalFd_, pending_.data(), pending_.size());
        if (written > 0) {
            pending_.erase(0, static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else {
            // The terminal is gone: nothing will ever take this.
            pending_.clear();
        }
    }
    return true;
}

bool TerminalRenderer::writeWithin(int millis) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!collectAndWrite()) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        if (spent >= millis) return false;
        pollfd room{terminalFd_, POLLOUT, 0};
        poll(&room, 1, static_cast<int>(millis - spent));
    }
    return true;
}

int TerminalRenderer::pendingOutputFd() const { return pending_.empty() ? -1 : terminalFd_; }

void TerminalRenderer::flushPending() {
    if (screen_ == nullptr || pending_.empty()) return;
    if (collectAndWrite() && wanted_ != nullptr && !suspended_) draw(*wanted_);
}

void TerminalRenderer::suspend() {
    if (screen_ == nullptr || suspended_) return;
    set_term(screen_);
    // What endwin() would send, without endwin(): after it, ncurses would
    // ask its output descriptor (the pipe) for the terminal size.
    curs_set(1);
    move(LINES - 1, 0);
    refresh();
    putCapability("sgr0");
    putCapability("rmkx");
    putCapability("rmcup");
    writeWithin(kHandOverMillis);
    pending_.clear();
    handTerminalOver();
    suspended_ = true;
}

void TerminalRenderer::resume() {
    if (screen_ == nullptr || !suspended_) return;
    set_term(screen_);
    takeTerminalBack();
    if (programModesValid_) tcsetattr(outputFd_, TCSANOW, &programModes_);
    putCapability("smcup");
    // The shell left the screen as it pleased: the next draw repaints it all.
    clearok(curscr, TRUE);
    suspended_ = false;
    mustDraw_ = true;
    collectAndWrite();
}

void TerminalRenderer::restore() {
    if (screen_ == nullptr) return;
    set_term(screen_);
    // The last screen is drawn if the terminal takes it in time; a terminal
    // that took nothing for that long is not waited for again.
    const bool taking = suspended_ || writeWithin(kHandOverMillis);
    if (!suspended_ && taking && wanted_ != nullptr) draw(*wanted_);
    if (!suspended_) endwin();
    delscreen(screen_);
    screen_ = nullptr;
    if (taking) {
        writeWithin(kHandOverMillis);
    } else {
        collectAndWrite();
    }
    pending_.clear();
    std::fclose(in_);
    std::fclose(out_);
    in_ = out_ = nullptr;
    if (pipeRead_ >= 0) close(pipeRead_);
    pipeRead_ = -1;

    // endwin() no longer reaches the terminal's modes: put back those the
    // terminal had when it was handed over.
    releaseTerminal();
    if (terminalFd_ >= 0) close(terminalFd_);
    terminalFd_ = -1;

    if (!warning_.empty()) {
        const std::string line = warning_ + "\n";
        (void)!::write(2, line.data(), line.size());
        warning_.clear();
    }
    if (!sizeNotice_.empty()) {
        const std::string line = "vantrell: " + sizeNotice_ + "\n";
        (void)!::write(2, line.data(), line.size());
        sizeNotice_.clear();
    }
}

void TerminalRenderer::putCapability(const char* name) {
    const std::optional<std::string> text = capabilityText(screen_, name);
    if (!text) return;
    collectAndWrite();  // what ncurses wrote before goes first
    pending_ += *text;
}

}  // namespace vantrell::platform
