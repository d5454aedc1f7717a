#include "platform/terminal_renderer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cp437.hpp"
#include "platform/errors.hpp"

namespace vantrell::platform {
namespace {

// The far side of a pseudo-terminal: everything the renderer sends is read
// by a thread (a full-screen draw is larger than the pty's buffer).
class PtyPeer {
public:
    PtyPeer(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this] { readLoop(); });
    }

    ~PtyPeer() {
        stop_ = true;
        reader_.join();
        close(slave_);
        close(master_);
    }

    int slave() const { return slave_; }

    void resize(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // What arrived since the last call, once the line has gone quiet (the
    // kernel passes pty output on asynchronously).
    std::string take() {
        std::size_t seen = 0;
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::lock_guard lock(mutex_);
            drainLocked();
            int unread = 0;
            ioctl(master_, FIONREAD, &unread);
            if (pending_.size() == seen && unread == 0) return std::exchange(pending_, {});
            seen = pending_.size();
        }
    }

private:
    // The thread keeps the pty from filling up while a draw writes to it.
    void readLoop() {
        while (!stop_) {
            pollfd poller{master_, POLLIN, 0};
            if (poll(&poller, 1, 10) <= 0) continue;
            std::lock_guard lock(mutex_);
            drainLocked();
        }
    }

    void drainLocked() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    }

    int master_ = -1;
    int slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string pending_;
};

// Just enough of an xterm to replay what ncurses sends for the terminal types
// used here. A sequence it does not know fails the test, so a passing check
// never rests on output it ignored.
class MiniTerminal {
public:
    struct Cell {
        char32_t glyph = U' ';
        int fg = -1;  // -1: the terminal's default
        int bg = -1;
        bool bold = false;
        bool reverse = false;
    };

    MiniTerminal(int rows, int columns) { resize(rows, columns); }

    void resize(int rows, int columns) {
        std::vector<std::vector<Cell>> grid(static_cast<std::size_t>(rows), std::vector<Cell>(static_cast<std::size_t>(columns)));
        for (int r = 0; r < std::min(rows, rows_); ++r) {
            for (int c = 0; c < std::min(columns, columns_); ++c) grid[r][c] = grid_[r][c];
        }
        grid_ = std::move(grid);
        rows_ = rows;
        columns_ = columns;
        top_ = 0;
        bottom_ = rows - 1;
        row_ = std::min(row_, rows - 1);
        column_ = std::min(column_, columns - 1);
    }

    void feed(const std::string& bytes) {
        for (unsigned char byte : bytes) step(byte);
    }

    const Cell& at(int row, int column) const { return grid_[row - 1][column - 1]; }
    int cursorRow() const { return row_ + 1; }
    int cursorColumn() const { return column_ + 1; }
    bool cursorVisible() const { return cursorVisible_; }
    int bells() const { return bells_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    enum class State { Ground, Escape, Charset, Csi, Osc };

    void step(unsigned char byte) {
        switch (state_) {
            case State::Ground: ground(byte); break;
            case State::Escape: escape(byte); break;
            case State::Charset:
                (designatingG1_ ? g1IsGraphics_ : g0IsGraphics_) = byte == '0';
                state_ = State::Ground;
                break;
            case State::Csi:
                if (byte >= 0x40 && byte <= 0x7e) {
                    csi(static_cast<char>(byte));
                    state_ = State::Ground;
                } else {
                    sequence_.push_back(static_cast<char>(byte));
                }
                break;
            case State::Osc:
                if (byte == 7 || byte == 0x1b) state_ = State::Ground;
                break;
        }
    }

    void ground(unsigned char byte) {
        if (utf8Left_ > 0) {
            utf8Code_ = (utf8Code_ << 6) | (byte & 0x3f);
            if (--utf8Left_ == 0) print(utf8Code_);
            return;
        }
        switch (byte) {
            case 0: return;
            case 7: ++bells_; return;
            case 8: column_ = std::max(0, column_ - 1); wrapPending_ = false; return;
            case 9: column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8); wrapPending_ = false; return;
            case 10: lineFeed(); return;
            case 13: column_ = 0; wrapPending_ = false; return;
            case 0x0e: shiftedToG1_ = true; return;
            case 0x0f: shiftedToG1_ = false; return;
            case 0x1b: state_ = State::Escape; return;
            default: break;
        }
        if (byte < 0x20) {
            ADD_FAILURE() << "unexpected control byte " << int{byte};
        } else if (byte < 0x80) {
            print(byte);
        } else if ((byte & 0xe0) == 0xc0) {
            utf8Code_ = byte & 0x1f;
            utf8Left_ = 1;
        } else if ((byte & 0xf0) == 0xe0) {
            utf8Code_ = byte & 0x0f;
            utf8Left_ = 2;
        } else {
            utf8Code_ = byte & 0x07;
            utf8Left_ = 3;
        }
    }

    void escape(unsigned char byte) {
        state_ = State::Ground;
        switch (byte) {
            case '[': state_ = State::Csi; sequence_.clear(); return;
            case ']': state_ = State::Osc; return;
            case '(': case ')':
                designatingG1_ = byte == ')';
                state_ = State::Charset;
                return;
            case '=': case '>': return;  // keypad modes
            case '\\': return;           // string terminator
            case '7': savedRow_ = row_; savedColumn_ = column_; return;
            case '8': row_ = savedRow_; column_ = savedColumn_; wrapPending_ = false; return;
            case 'M': reverseIndex(); return;
            default: ADD_FAILURE() << "unknown escape " << byte; return;
        }
    }

    std::vector<int> parameters(std::string_view text) const {
        std::vector<int> numbers;
        int value = -1;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value * 10) + (c - '0');
            } else if (c == ';') {
                numbers.push_back(value);
                value = -1;
            }
        }
        numbers.push_back(value);
        return numbers;
    }

    static int orDefault(const std::vector<int>& p, std::size_t i, int fallback) {
        return i < p.size() && p[i] > 0 ? p[i] : fallback;
    }

    void csi(char final) {
        wrapPending_ = false;
        if (!sequence_.empty() && sequence_[0] == '?') {
            const bool set = final == 'h';
            for (int mode : parameters(std::string_view(sequence_).substr(1))) {
                if (mode == 25) cursorVisible_ = set;
                if (mode == 1049 && set) eraseRows(0, rows_ - 1);
            }
            return;
        }
        if (!sequence_.empty() && (sequence_.back() == '!' || sequence_.back() == '$')) return;  // soft reset, DECRQM
        const std::vector<int> p = parameters(sequence_);
        const int n = orDefault(p, 0, 1);
        switch (final) {
            case 'H': case 'f':
                row_ = std::clamp(orDefault(p, 0, 1) - 1, 0, rows_ - 1);
                column_ = std::clamp(orDefault(p, 1, 1) - 1, 0, columns_ - 1);
                break;
            case 'd': row_ = std::clamp(n - 1, 0, rows_ - 1); break;
            case 'G': column_ = std::clamp(n - 1, 0, columns_ - 1); break;
            case 'A': row_ = std::max(row_ - n, row_ >= top_ ? top_ : 0); break;
            case 'B': row_ = std::min(row_ + n, row_ <= bottom_ ? bottom_ : rows_ - 1); break;
            case 'C': column_ = std::min(column_ + n, columns_ - 1); break;
            case 'D': column_ = std::max(column_ - n, 0); break;
            case 'K': eraseInLine(p[0] < 0 ? 0 : p[0]); break;
            case 'J': eraseInDisplay(p[0] < 0 ? 0 : p[0]); break;
            case 'X': for (int c = column_; c < std::min(columns_, column_ + n); ++c) grid_[row_][c] = blank(); break;
            case 'b': for (int i = 0; i < n; ++i) print(lastPrinted_); break;
            case '@': insertCells(n); break;
            case 'P': deleteCells(n); break;
            case 'L': if (row_ >= top_ && row_ <= bottom_) for (int i = 0; i < n; ++i) scrollDown(row_, bottom_); break;
            case 'M': if (row_ >= top_ && row_ <= bottom_) for (int i = 0; i < n; ++i) scrollUp(row_, bottom_); break;
            case 'S': for (int i = 0; i < n; ++i) scrollUp(top_, bottom_); break;
            case 'T': for (int i = 0; i < n; ++i) scrollDown(top_, bottom_); break;
            case 'r':
                top_ = orDefault(p, 0, 1) - 1;
                bottom_ = std::min(orDefault(p, 1, rows_), rows_) - 1;
                row_ = column_ = 0;
                break;
            case 'm': graphicRendition(p); break;
            case 'h': case 'l':
                if (p[0] == 4) insertMode_ = final == 'h';
                break;
            case 't': break;  // window title stack
            default: ADD_FAILURE() << "unknown CSI " << sequence_ << final; break;
        }
    }

    void graphicRendition(const std::vector<int>& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            const int code = p[i] < 0 ? 0 : p[i];
            if (code == 0) {
                pen_ = Cell{};
            } else if (code == 1) {
                pen_.bold = true;
            } else if (code == 22) {
                pen_.bold = false;
            } else if (code == 7) {
                pen_.reverse = true;
            } else if (code == 27) {
                pen_.reverse = false;
            } else if (code >= 30 && code <= 37) {
                pen_.fg = code - 30;
            } else if (code >= 90 && code <= 97) {
                pen_.fg = code - 90 + 8;
            } else if (code == 39) {
                pen_.fg = -1;
            } else if (code >= 40 && code <= 47) {
                pen_.bg = code - 40;
            } else if (code >= 100 && code <= 107) {
                pen_.bg = code - 100 + 8;
            } else if (code == 49) {
                pen_.bg = -1;
            } else if ((code == 38 || code == 48) && i + 2 < p.size() && p[i + 1] == 5) {
                (code == 38 ? pen_.fg : pen_.bg) = p[i + 2];
                i += 2;
            } else {
                ADD_FAILURE() << "unknown SGR " << code;
            }
        }
    }

    Cell blank() const {
        Cell cell;
        cell.bg = pen_.bg;  // erasing fills with the current background
        cell.reverse = pen_.reverse;
        return cell;
    }

    void print(char32_t glyph) {
        if (shiftedToG1_ ? g1IsGraphics_ : g0IsGraphics_) ADD_FAILURE() << "text drawn in the line-drawing set";
        if (wrapPending_) {
            column_ = 0;
            lineFeed();
        }
        if (insertMode_) insertCells(1);
        Cell cell = pen_;
        cell.glyph = glyph;
        grid_[row_][column_] = cell;
        lastPrinted_ = glyph;
        if (column_ == columns_ - 1) {
            wrapPending_ = true;
        } else {
            ++column_;
        }
    }

    void lineFeed() {
        wrapPending_ = false;
        if (row_ == bottom_) {
            scrollUp(top_, bottom_);
        } else if (row_ < rows_ - 1) {
            ++row_;
        }
    }

    void reverseIndex() {
        wrapPending_ = false;
        if (row_ == top_) {
            scrollDown(top_, bottom_);
        } else if (row_ > 0) {
            --row_;
        }
    }

    void scrollUp(int first, int last) {
        for (int r = first; r < last; ++r) grid_[r] = grid_[r + 1];
        grid_[last].assign(static_cast<std::size_t>(columns_), blank());
    }

    void scrollDown(int first, int last) {
        for (int r = last; r > first; --r) grid_[r] = grid_[r - 1];
        grid_[first].assign(static_cast<std::size_t>(columns_), blank());
    }

    void insertCells(int n) {
        auto& line = grid_[row_];
        for (int c = columns_ - 1; c >= column_; --c) line[c] = c - n >= column_ ? line[c - n] : blank();
    }

    void deleteCells(int n) {
        auto& line = grid_[row_];
        for (int c = column_; c < columns_; ++c) line[c] = c + n < columns_ ? line[c + n] : blank();
    }

    void eraseRows(int first, int last) {
        for (int r = first; r <= last; ++r) grid_[r].assign(static_cast<std::size_t>(columns_), blank());
    }

    void eraseInLine(int mode) {
        const int from = mode == 0 ? column_ : 0;
        const int to = mode == 1 ? column_ : columns_ - 1;
        for (int c = from; c <= to; ++c) grid_[row_][c] = blank();
    }

    void eraseInDisplay(int mode) {
        if (mode == 0) {
            eraseInLine(0);
            if (row_ + 1 < rows_) eraseRows(row_ + 1, rows_ - 1);
        } else if (mode == 1) {
            if (row_ > 0) eraseRows(0, row_ - 1);
            eraseInLine(1);
        } else {
            eraseRows(0, rows_ - 1);
        }
    }

    std::vector<std::vector<Cell>> grid_;
    int rows_ = 0, columns_ = 0;
    int top_ = 0, bottom_ = 0;
    int row_ = 0, column_ = 0;
    int savedRow_ = 0, savedColumn_ = 0;
    bool wrapPending_ = false;
    bool insertMode_ = false;
    bool designatingG1_ = false;
    bool g0IsGraphics_ = false;
    bool g1IsGraphics_ = false;
    bool shiftedToG1_ = false;
    bool cursorVisible_ = true;
    int bells_ = 0;
    Cell pen_;
    char32_t lastPrinted_ = U' ';
    State state_ = State::Ground;
    std::string sequence_;
    char32_t utf8Code_ = 0;
    int utf8Left_ = 0;
};

// The xterm colour index a PC colour should arrive as.
int xtermColour(int pc) {
    constexpr int kHue[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kHue[pc % 8] + (pc >= 8 ? 8 : 0);
}

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios modesOf(int fd) {
    termios modes{};
    tcgetattr(fd, &modes);
    return modes;
}

// A screen with something in every interesting place: colours with bright
// foregrounds and each background, the guillemets, a box, text on row 25.
PcScreen sampleScreen() {
    PcScreen screen;
    screen.setColours(14, 1);
    screen.write("\xc9\xcd\xcd\xbb \xae Vantrell \xaf", true);
    screen.setColours(3, 4);
    screen.write("\xba\xb0\xb1\xba", true);
    for (int colour = 0; colour < 16; ++colour) {
        screen.setColours(colour, 15 - colour);
        screen.write("C", false);
    }
    screen.setColours(7, 0);
    screen.placeCursor(12, 70);
    screen.write("right edge of the screen", false);
    screen.placeCursor(25, 1);
    screen.write("status line", false);
    screen.placeCursor(5, 20);
    return screen;
}

class TerminalRendererTest : public ::testing::Test {
protected:
    void SetUp() override { original_ = modesOf(pty_.slave()); }

    // Replays what arrived and checks the terminal shows the screen: every
    // visible cell's glyph and colours, blanks beyond 80x25, and the cursor.
    void expectTerminalShows(const PcScreen& screen) {
        terminal_.feed(pty_.take());
        const int rows = std::min(terminal_.rows(), PcScreen::kRows);
        const int columns = std::min(terminal_.columns(), PcScreen::kColumns);
        for (int row = 1; row <= terminal_.rows(); ++row) {
            for (int column = 1; column <= terminal_.columns(); ++column) {
                const MiniTerminal::Cell& shown = terminal_.at(row, column);
                if (row > rows || column > columns) {
                    ASSERT_EQ(shown.glyph, U' ') << "outside the PC screen at " << row << "," << column;
                    continue;
                }
                const PcScreen::Cell& cell = screen.at(row, column);
                ASSERT_EQ(static_cast<std::uint32_t>(shown.glyph), static_cast<std::uint32_t>(cp437ToUnicode(cell.ch)))
                    << "glyph at " << row << "," << column;
                ASSERT_EQ(shown.bg, xtermColour(cell.bg)) << "background at " << row << "," << column;
                if (cell.ch != ' ') {
                    ASSERT_EQ(shown.fg, xtermColour(cell.fg)) << "foreground at " << row << "," << column;
                }
            }
        }
        EXPECT_EQ(terminal_.cursorRow(), std::min(screen.cursorRow(), rows));
        EXPECT_EQ(terminal_.cursorColumn(), std::min(screen.cursorColumn(), columns));
        EXPECT_EQ(terminal_.cursorVisible(), screen.cursorVisible());
    }

    PtyPeer pty_{25, 80};
    MiniTerminal terminal_{25, 80};
    termios original_{};
};

TEST_F(TerminalRendererTest, FirstDrawShowsEveryCellInUtf8AndColour) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    const PcScreen screen = sampleScreen();
    renderer.draw(screen);
    const std::string sent = pty_.take();
    EXPECT_NE(sent.find("\u00ab Vantrell \u00bb"), std::string::npos);
    EXPECT_NE(sent.find("\u2554\u2550\u2550\u2557"), std::string::npos);
    EXPECT_NE(sent.find("\x1b[93m"), std::string::npos);  // yellow as bright colour 11
    EXPECT_NE(sent.find("\x1b[44m"), std::string::npos);  // blue background
    terminal_.feed(sent);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, LaterDrawsSendOnlyTheChanges) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen = sampleScreen();
    screen.placeCursor(13, 1);
    for (int row = 13; row <= 24; ++row) {
        screen.setColours(row % 16, row % 8);
        screen.write(std::string(79, static_cast<char>('0' + row % 10)), true);
    }
    renderer.draw(screen);
    const std::string first = pty_.take();
    terminal_.feed(first);

    renderer.draw(screen);
    EXPECT_EQ(pty_.take(), "") << "an unchanged screen sends nothing";

    screen.placeCursor(20, 40);
    screen.setColours(12, 2);
    screen.write("!", false);
    renderer.draw(screen);
    const std::string second = pty_.take();
    EXPECT_LT(second.size() * 10, first.size());
    terminal_.feed(second);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, ScrolledScreenStillMatches) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen = sampleScreen();
    renderer.draw(screen);
    screen.setWindow(3, 20);
    for (int line = 0; line < 7; ++line) {
        screen.setColours(line % 16, line % 8);
        screen.write("line " + std::to_string(line), true);
    }
    renderer.draw(screen);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, CursorFollowsTheScreenAndCanBeHidden) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen;
    screen.placeCursor(7, 1);
    screen.write(std::string(80, '='), false);  // waits beyond the row: shown on column 80
    renderer.draw(screen);
    expectTerminalShows(screen);
    EXPECT_EQ(terminal_.cursorColumn(), 80);

    screen.placeCursor(9, 3, 0);
    renderer.draw(screen);
    const std::string sent = pty_.take();
    EXPECT_NE(sent.find("\x1b[?25l"), std::string::npos);
    terminal_.feed(sent);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, SmallerTerminalShowsWhatFitsAndFollowsAResize) {
    pty_.resize(10, 40);
    terminal_.resize(10, 40);
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen = sampleScreen();
    screen.placeCursor(20, 70);  // off the small terminal: kept on its last cell
    renderer.draw(screen);
    expectTerminalShows(screen);

    pty_.resize(30, 100);
    terminal_.resize(30, 100);
    renderer.draw(screen);
    expectTerminalShows(screen);

    pty_.resize(25, 80);
    terminal_.resize(25, 80);
    renderer.resized();
    renderer.draw(screen);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, ResumeAfterAShellRepaintsEverything) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    const PcScreen screen = sampleScreen();
    renderer.draw(screen);
    terminal_.feed(pty_.take());

    renderer.suspend();
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_)) << "the shell gets the normal modes";
    terminal_.feed(pty_.take());
    terminal_.feed("\x1b[H\x1b[2J$ ls\r\nnotes.txt\r\n$ exit\r\n");  // what the shell left

    renderer.resume();
    EXPECT_FALSE(sameTermios(modesOf(pty_.slave()), original_)) << "back in the program's modes";
    renderer.draw(screen);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, BellRingsTheTerminal) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    terminal_.feed(pty_.take());
    renderer.bell();
    terminal_.feed(pty_.take());
    EXPECT_EQ(terminal_.bells(), 1);
}

TEST_F(TerminalRendererTest, RestoreLeavesTheModesAsTheyWereAndIsIdempotent) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    EXPECT_FALSE(sameTermios(modesOf(pty_.slave()), original_)) << "raw while drawing";
    const PcScreen screen = sampleScreen();
    renderer.draw(screen);
    renderer.restore();
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_));
    const std::string sent = pty_.take();
    EXPECT_NE(sent.find("\x1b[?1049l"), std::string::npos) << "leaves the alternate screen";

    renderer.restore();
    renderer.draw(screen);  // after restore: ignored, not a crash
    EXPECT_EQ(pty_.take(), "");
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_));
}

TEST_F(TerminalRendererTest, EmergencyRestorePutsBackModesAndVisibleCursor) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen;
    screen.placeCursor(0, 0, 0);
    renderer.draw(screen);
    pty_.take();

    emergencyTerminalRestore();
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_));
    EXPECT_EQ(pty_.take(), "\x1b[0m\x1b[?25h\x1b[?1049l");

    renderer.restore();
    pty_.take();
    emergencyTerminalRestore();  // nothing holds the terminal any more
    EXPECT_EQ(pty_.take(), "");
}

TEST_F(TerminalRendererTest, StoppedTerminalNeverBlocksAndGetsTheLatestScreenLater) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen = sampleScreen();
    renderer.draw(screen);
    terminal_.feed(pty_.take());
    EXPECT_EQ(renderer.pendingOutputFd(), -1) << "a terminal that reads takes everything";

    ASSERT_EQ(tcflow(pty_.slave(), TCOOFF), 0);
    // Each draw returns at once; what the terminal cannot take waits.
    for (int round = 0; round < 50; ++round) {
        screen.setColours(round % 16, (round + 3) % 8);
        screen.write("round " + std::to_string(round) + " of drawing while nobody takes it", true);
        renderer.draw(screen);
    }
    renderer.bell();
    const int waiting = renderer.pendingOutputFd();
    ASSERT_GE(waiting, 0);

    ASSERT_EQ(tcflow(pty_.slave(), TCOON), 0);
    for (int round = 0; round < 100 && renderer.pendingOutputFd() >= 0; ++round) {
        pollfd room{waiting, POLLOUT, 0};
        poll(&room, 1, 1000);
        renderer.flushPending();
    }
    EXPECT_EQ(renderer.pendingOutputFd(), -1);
    expectTerminalShows(screen);
}

class TerminalRendererFewColours : public TerminalRendererTest {};

TEST_F(TerminalRendererFewColours, EightColoursShowBrightForegroundsInBold) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm");
    PcScreen screen;
    screen.setColours(14, 1);
    screen.write("Y", false);
    screen.setColours(6, 1);
    screen.write("b", false);
    renderer.draw(screen);
    terminal_.feed(pty_.take());
    const MiniTerminal::Cell& bright = terminal_.at(1, 1);
    const MiniTerminal::Cell& dim = terminal_.at(1, 2);
    EXPECT_EQ(bright.glyph, U'Y');
    EXPECT_EQ(bright.fg, 3);
    EXPECT_TRUE(bright.bold);
    EXPECT_EQ(bright.bg, 4);
    EXPECT_EQ(dim.fg, 3);
    EXPECT_FALSE(dim.bold);
}

TEST_F(TerminalRendererFewColours, WithoutColoursBackgroundShowsReversed) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "vt100");
    PcScreen screen;
    screen.setColours(0, 7);
    screen.write("I", false);
    screen.setColours(15, 0);
    screen.write("B", false);
    renderer.draw(screen);
    terminal_.feed(pty_.take());
    EXPECT_EQ(terminal_.at(1, 1).glyph, U'I');
    EXPECT_TRUE(terminal_.at(1, 1).reverse);
    EXPECT_EQ(terminal_.at(1, 1).fg, -1);
    EXPECT_EQ(terminal_.at(1, 2).glyph, U'B');
    EXPECT_TRUE(terminal_.at(1, 2).bold);
    EXPECT_FALSE(terminal_.at(1, 2).reverse);
}

TEST(TerminalRendererOpen, UnknownTerminalTypeIsDeviceUnavailable) {
    PtyPeer pty(25, 80);
    try {
        TerminalRenderer renderer(pty.slave(), pty.slave(), "no-such-terminal-type");
        FAIL() << "opened an unknown terminal type";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, 68);
    }
}

}  // namespace
}  // namespace vantrell::platform
