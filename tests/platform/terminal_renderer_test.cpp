/*
 * Runs a TerminalRenderer on the slave side of a pseudo-terminal and judges it by the bytes that
 * come out of the master side. A test draws a PcScreen, collects the bytes with take(), and either
 * looks for sequences in them or feeds them to a terminal emulator whose cells, colours and cursor
 * are compared with the screen. The emulator keeps its picture from one feed to the next, so bytes
 * taken but not fed leave it behind what the renderer believes is shown. Terminal modes are read
 * back from the slave, and a resize concerns the pty and the emulator separately.
 */
#include "platform/screen/terminal_renderer.hpp"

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

#include "model/cp437.hpp"
#include "model/errors.hpp"
#include "platform/terminal/terminal_modes.hpp"
#include "support/vterm_terminal.hpp"

namespace vantrell::platform {

using model::PcScreen;
using model::RunTimeError;
using model::cp437ToUnicode;
namespace {

using vantrell::testing::VtermTerminal;

// The far side of a pseudo-terminal: everything the renderer sends is read
// by a thread (a full-screen draw is larger than the pty's buffer).
class PtyPeer {
public:
    PtyPeer(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
        // drainLocked() reads until nothing is left, which needs a read that fails instead of
        // waiting. A blocking read would sit there holding mutex_, and take() could never finish.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Started in the body, when every member has been initialised: the thread uses stop_,
        // mutex_ and pending_, which are declared after reader_.
        reader_ = std::thread([this] { readLoop(); });
    }

    // The thread is joined before the descriptors are closed, because it polls and reads master_
    // until it sees stop_. Its poll waits 10 ms at most, so the join is short.
    ~PtyPeer() {
        stop_ = true;
        reader_.join();
        close(slave_);
        close(master_);
    }

    int slave() const { return slave_; }

    // Changes only the size the kernel reports for the pty. An emulator that is to replay the
    // output needs a resize of its own.
    void resize(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // What arrived since the last call, once the line has gone quiet (the
    // kernel passes pty output on asynchronously).
    std::string take() {
        // Quiet means that a pass 30 ms after the last one found no new bytes and nothing is left
        // unread. With no output the first pass already returns an empty string; if 5000 bytes are
        // there at the first pass, seen goes from 0 to 5000 and the second pass returns them.
        std::size_t seen = 0;
        while (true) {
            // Sleeps before taking the lock, which ends with each pass, so the reader thread can
            // go on emptying the pty meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::lock_guard lock(mutex_);
            drainLocked();
            int unread = 0;
            ioctl(master_, FIONREAD, &unread);
            // The exchange empties pending_ under the lock, so each byte is handed out by one call
            // only.
            if (pending_.size() == seen && unread == 0) return std::exchange(pending_, {});
            seen = pending_.size();
        }
    }

private:
    // The thread keeps the pty from filling up while a draw writes to it.
    void readLoop() {
        while (!stop_) {
            pollfd poller{master_, POLLIN, 0};
            // Waits without the lock. The timeout lets the loop look at stop_ again when nothing
            // arrives, and a timeout or a failed poll just starts another round.
            if (poll(&poller, 1, 10) <= 0) continue;
            std::lock_guard lock(mutex_);
            drainLocked();
        }
    }

    // Called with mutex_ held. Both the reader thread and take() come here, and reading and
    // appending must be one step or two chunks could land in pending_ in the wrong order.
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

// The xterm colour index a PC colour should arrive as.
int xtermColour(int pc) {
    // The PC palette has blue in bit 0 and red in bit 2, xterm's the other way round, so the table
    // swaps those bits and the bright half stays 8 higher. PC 14 is hue 6 plus 8, giving 3 + 8 =
    // 11; PC 1 gives 4.
    constexpr int kHue[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kHue[pc % 8] + (pc >= 8 ? 8 : 0);
}

// Compares the four flag words and the control characters. Line speeds are left out, and so is any
// padding a comparison of the whole struct would include.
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
    // Foreground and background always add up to 15, so the two arguments are never equal: 0 goes
    // with 15, 7 with 8.
    for (int colour = 0; colour < 16; ++colour) {
        screen.setColours(colour, 15 - colour);
        screen.write("C", false);
    }
    screen.setColours(7, 0);
    screen.placeCursor(12, 70);
    // 24 characters from column 70: 11 of them reach column 80, so the text runs past the end of
    // the row.
    screen.write("right edge of the screen", false);
    screen.placeCursor(25, 1);
    screen.write("status line", false);
    // Leaves the cursor away from the last text, so a renderer that just lets it stay after the
    // last character drawn is caught.
    screen.placeCursor(5, 20);
    return screen;
}

// Gives each test its own pty and emulator, both 25 rows by 80 columns. The original modes are
// recorded in SetUp(), before the test body creates a renderer that changes them.
class TerminalRendererTest : public ::testing::Test {
protected:
    void SetUp() override { original_ = modesOf(pty_.slave()); }
    // Judges only what was fed to the emulator; bytes a test took and dropped do not count here.
    void TearDown() override {
        EXPECT_EQ(terminal_.unknownSequences(), std::vector<std::string>{}) << "sent what a terminal does not know";
    }

    // Replays what arrived and checks the terminal shows the screen: every
    // visible cell's glyph and colours, blanks beyond 80x25, and the cursor.
    void expectTerminalShows(const PcScreen& screen) {
        // A test that has already taken and fed the output can still call this: take() then
        // returns nothing and the emulator is compared as it stands.
        terminal_.feed(pty_.take());
        const int rows = std::min(terminal_.rows(), PcScreen::kRows);
        const int columns = std::min(terminal_.columns(), PcScreen::kColumns);
        for (int row = 1; row <= terminal_.rows(); ++row) {
            for (int column = 1; column <= terminal_.columns(); ++column) {
                const VtermTerminal::Cell& shown = terminal_.at(row, column);
                if (row > rows || column > columns) {
                    // The fatal check leaves at the first wrong cell, so one misplaced draw does
                    // not report up to 2000 of them.
                    ASSERT_EQ(shown.glyph, U' ') << "outside the PC screen at " << row << "," << column;
                    continue;
                }
                const PcScreen::Cell& cell = screen.at(row, column);
                ASSERT_EQ(static_cast<std::uint32_t>(shown.glyph), static_cast<std::uint32_t>(cp437ToUnicode(cell.ch)))
                    << "glyph at " << row << "," << column;
                ASSERT_EQ(shown.bg, xtermColour(cell.bg)) << "background at " << row << "," << column;
                // A space shows only its background, so the renderer may leave whatever foreground
                // was in force.
                if (cell.ch != ' ') {
                    ASSERT_EQ(shown.fg, xtermColour(cell.fg)) << "foreground at " << row << "," << column;
                }
            }
        }
        // A cursor beyond the part that can be shown is expected on the last row or column that
        // is.
        EXPECT_EQ(terminal_.cursorRow(), std::min(screen.cursorRow(), rows));
        EXPECT_EQ(terminal_.cursorColumn(), std::min(screen.cursorColumn(), columns));
        EXPECT_EQ(terminal_.cursorVisible(), screen.cursorVisible());
    }

    PtyPeer pty_{25, 80};
    VtermTerminal terminal_{25, 80};
    termios original_{};
};

TEST_F(TerminalRendererTest, FirstDrawShowsEveryCellInUtf8AndColour) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    const PcScreen screen = sampleScreen();
    renderer.draw(screen);
    const std::string sent = pty_.take();
    EXPECT_NE(sent.find("\u00ab Vantrell \u00bb"), std::string::npos);
    EXPECT_NE(sent.find("\u2554\u2550\u2550\u2557"), std::string::npos);
    // Both colours must come as sequences of their own. PC 14 maps to 11, sent as 90 + 3 = 93, and
    // PC 1 maps to 4, sent as 40 + 4 = 44.
    EXPECT_NE(sent.find("\x1b[93m"), std::string::npos);  // yellow as bright colour 11
    EXPECT_NE(sent.find("\x1b[44m"), std::string::npos);  // blue background
    terminal_.feed(sent);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, LaterDrawsSendOnlyTheChanges) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen = sampleScreen();
    screen.placeCursor(13, 1);
    // Twelve rows of 79 characters make the first draw large, which gives the size comparison
    // below something to measure against.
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
    // One changed cell may cost less than a tenth of the first draw, cursor movement and colours
    // included.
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
    // The first draw has not been taken yet, so the emulator replays both in order and the second
    // is judged on top of what the first really left.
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
    // The comparison above follows what the screen reports; this pins the column to the number
    // itself.
    EXPECT_EQ(terminal_.cursorColumn(), 80);

    // The third argument, 0, hides the cursor, which the sequence looked for below confirms.
    screen.placeCursor(9, 3, 0);
    renderer.draw(screen);
    const std::string sent = pty_.take();
    EXPECT_NE(sent.find("\x1b[?25l"), std::string::npos);
    terminal_.feed(sent);
    expectTerminalShows(screen);
}

// Every row different, so that a row drawn in the wrong place shows.
PcScreen numberedRows() {
    PcScreen screen;
    for (int row = 1; row <= PcScreen::kRows; ++row) {
        screen.placeCursor(row, 1);
        screen.setColours(row % 15 + 1, row % 8);
        // The fill letter runs from B on row 1 to Z on row 25. The longest text has 7 + 70 = 77
        // characters, so no row reaches its end and spills into the next.
        screen.write("row " + std::to_string(row) + " " + std::string(70, static_cast<char>('A' + row)), false);
    }
    return screen;
}

// What a terminal other than 80x25 shows: for each of its rows the PC row
// drawn there (0: the notice, -1: blank), and where the cursor is.
struct Arrangement {
    const char* what;
    int rows;
    int columns;
    int cursorRow;  // on the PC screen
    int cursorColumn;
    // One entry for each terminal row, from the top; the test asserts that there are as many as
    // rows.
    std::vector<int> shown;
    // A value of 0 or less means that the cursor must be hidden, and the column is then not looked
    // at.
    int shownCursorRow;  // on the terminal
    int shownCursorColumn;
};

// A row's text, other than ASCII shown as '?'.
std::string rowText(const VtermTerminal& terminal, int row) {
    std::string text;
    for (int column = 1; column <= terminal.columns(); ++column) {
        const char32_t glyph = terminal.at(row, column).glyph;
        // Each cell adds exactly one character, so a position in the text is the column less one.
        text += glyph < 128 ? static_cast<char>(glyph) : '?';
    }
    return text;
}

// Both ends are included; a first row above the last gives an empty list.
std::vector<int> rowsFrom(int first, int last) {
    std::vector<int> rows;
    for (int row = first; row <= last; ++row) rows.push_back(row);
    return rows;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Drawn one after the other on one renderer, as a sysop resizes a window.
const Arrangement kArrangements[] = {
    {"short and narrow: the rows round the cursor between notice and status bar", 10, 40, 12, 70,
     joined({{0}, rowsFrom(6, 12), {24, 25}}), 8, 40},
    {"the cursor on the status bar keeps the text rows where they were", 10, 40, 25, 3,
     joined({{0}, rowsFrom(6, 12), {24, 25}}), 10, 3},
    {"the cursor back at the top brings the top rows", 10, 40, 2, 5, joined({{0}, rowsFrom(2, 8), {24, 25}}), 2, 5},
    {"one row short: the text rows stay where the cursor had them", 24, 80, 5, 20,
     joined({{0}, rowsFrom(2, 22), {24, 25}}), 5, 20},
    {"narrow but tall: the notice below the screen", 30, 60, 5, 20, joined({rowsFrom(1, 25), {0}, {-1, -1, -1, -1}}), 5,
     20},
    {"two rows: the status bar alone", 2, 80, 5, 20, {24, 25}, -1, -1},
    {"80x25 again: the whole screen, no notice", 25, 80, 5, 20, rowsFrom(1, 25), 5, 20},
};

// The order of the arrangements matters, since the text rows shown depend on the draw before. In
// 10 rows the notice and rows 24 and 25 leave 7 for text: a cursor on row 12 brings rows 6 to 12
// and shows on terminal row 8, and its column 70 is cut to 40. With the cursor on row 25 those
// rows stay; with it on row 2 they become 2 to 8.
TEST_F(TerminalRendererTest, SmallerTerminalSaysSoAndKeepsTheStatusBar) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    PcScreen screen = numberedRows();
    for (const Arrangement& a : kArrangements) {
        SCOPED_TRACE(a.what);
        // The renderer is not told of the new size and has to find it from the pty at the next
        // draw. The emulator is resized too before it replays that draw, or the rows would land in
        // the wrong places.
        pty_.resize(a.rows, a.columns);
        terminal_.resize(a.rows, a.columns);
        screen.placeCursor(a.cursorRow, a.cursorColumn);
        renderer.draw(screen);
        terminal_.feed(pty_.take());
        // Guards the indexing of shown in the loop below.
        ASSERT_EQ(a.shown.size(), static_cast<std::size_t>(a.rows));
        for (int at = 1; at <= a.rows; ++at) {
            const int row = a.shown[static_cast<std::size_t>(at - 1)];
            const std::string text = rowText(terminal_, at);
            if (row == 0) {
                EXPECT_NE(text.find("80x25 needed"), std::string::npos) << "row " << at << ": " << text;
                // The notice names the actual size with columns first: 10 rows of 40 columns read
                // 40x10.
                EXPECT_NE(text.find(std::to_string(a.columns) + "x" + std::to_string(a.rows)), std::string::npos)
                    << text;
                continue;
            }
            for (int column = 1; column <= a.columns; ++column) {
                // The conditions come first so that the screen is never asked for row -1 or a
                // column past 80.
                const char32_t wanted =
                    row < 0 || column > PcScreen::kColumns ? U' ' : cp437ToUnicode(screen.at(row, column).ch);
                ASSERT_EQ(static_cast<std::uint32_t>(terminal_.at(at, column).glyph),
                          static_cast<std::uint32_t>(wanted))
                    << "terminal row " << at << " should show row " << row << ", column " << column << ": " << text;
                if (row > 0 && column <= PcScreen::kColumns) {
                    ASSERT_EQ(terminal_.at(at, column).bg, xtermColour(screen.at(row, column).bg));
                }
            }
        }
        if (a.shownCursorRow > 0) {
            EXPECT_TRUE(terminal_.cursorVisible());
            EXPECT_EQ(terminal_.cursorRow(), a.shownCursorRow);
            EXPECT_EQ(terminal_.cursorColumn(), a.shownCursorColumn);
        } else {
            EXPECT_FALSE(terminal_.cursorVisible()) << "the cursor's row is not shown";
        }
    }
}

// Standard error hears of it once, after the terminal is given back, with
// the first size; a run on a full-size terminal says nothing.
TEST_F(TerminalRendererTest, SmallerTerminalIsReportedOnceOnStandardError) {
    for (const bool small : {true, false}) {
        SCOPED_TRACE(small ? "small" : "80x25");
        int errors[2];
        ASSERT_EQ(pipe(errors), 0);
        const int savedError = dup(2);
        // Standard error is redirected for the whole process, so the old descriptor is kept to be
        // put back. The message waits in the pipe's buffer until it is read below.
        dup2(errors[1], 2);
        {
            // Lives in a block of its own, so its destructor also runs while standard error is the
            // pipe, and a repeated report from there would be seen.
            TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
            const PcScreen screen = numberedRows();
            for (const auto& [rows, columns] : small ? std::vector<std::pair<int, int>>{{20, 70}, {12, 50}}
                                                     : std::vector<std::pair<int, int>>{{25, 80}}) {
                pty_.resize(rows, columns);
                renderer.draw(screen);
                // Dropped instead of fed, because the emulator has not been resized along with the
                // pty.
                pty_.take();
            }
            renderer.restore();
            // The second call must not report again; the exact comparison below would show the
            // text twice.
            renderer.restore();
        }
        dup2(savedError, 2);
        close(savedError);
        // The write end is open twice, here and as descriptor 2. Both must be gone before the read
        // loop, or it would never see the end of the pipe and would hang.
        close(errors[1]);
        std::string said;
        char buffer[512];
        ssize_t n;
        while ((n = read(errors[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
        close(errors[0]);
        if (small) {
            EXPECT_EQ(said,
                      "vantrell: the sysop's terminal was 70x20, smaller than the 80x25 the door draws: part of the "
                      "screen was cut off, the status bar kept at the bottom\n");
        } else {
            EXPECT_EQ(said, "");
        }
        pty_.resize(25, 80);
    }
}

TEST_F(TerminalRendererTest, ResumeAfterAShellRepaintsEverything) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    const PcScreen screen = sampleScreen();
    renderer.draw(screen);
    terminal_.feed(pty_.take());

    renderer.suspend();
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_)) << "the shell gets the normal modes";
    terminal_.feed(pty_.take());
    // Only the emulator gets this, so the renderer cannot know that the picture has changed.
    terminal_.feed("\x1b[H\x1b[2J$ ls\r\nnotes.txt\r\n$ exit\r\n");  // what the shell left

    renderer.resume();
    EXPECT_FALSE(sameTermios(modesOf(pty_.slave()), original_)) << "back in the program's modes";
    // The screen is the same as at the last draw, which normally sends nothing. After resume()
    // everything must be sent again, or the shell's text would stay.
    renderer.draw(screen);
    expectTerminalShows(screen);
}

TEST_F(TerminalRendererTest, BellRingsTheTerminal) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    terminal_.feed(pty_.take());
    // Nothing is drawn before or after, so the bell has to reach the terminal by itself.
    renderer.bell();
    terminal_.feed(pty_.take());
    EXPECT_EQ(terminal_.bells(), 1);
}

TEST_F(TerminalRendererTest, RestoreLeavesTheModesAsTheyWereAndIsIdempotent) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm-256color");
    // Opening the renderer is enough to change the modes; nothing has been drawn yet.
    EXPECT_FALSE(sameTermios(modesOf(pty_.slave()), original_)) << "raw while drawing";
    const PcScreen screen = sampleScreen();
    renderer.draw(screen);
    renderer.restore();
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_));
    // Also empties the line, so the check after the second restore() sees only what came later.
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
    // Hides the cursor, so that the emergency restore has something to make visible again.
    screen.placeCursor(0, 0, 0);
    renderer.draw(screen);
    pty_.take();

    // Takes no renderer, so it must find the terminal through what was recorded when the renderer
    // took hold of it.
    emergencyTerminalRestore();
    EXPECT_TRUE(sameTermios(modesOf(pty_.slave()), original_));
    // Compares everything sent: colours reset, cursor shown, alternate screen left, in that order
    // and nothing besides.
    EXPECT_EQ(pty_.take(), "\x1b[0m\x1b[?25h\x1b[?1049l");

    // The ordinary restore gives up the hold on the terminal. What it sends after the emergency
    // one is not checked, only that a further emergency call stays silent.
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

    // Stops output on the slave as a sysop's Ctrl-S would. A renderer that waited for its writes
    // would hang in the loop below.
    ASSERT_EQ(tcflow(pty_.slave(), TCOOFF), 0);
    // Each draw returns at once; what the terminal cannot take waits.
    for (int round = 0; round < 50; ++round) {
        // The two colours always differ, since the background is 3 further on modulo 8: round 5
        // draws 5 on 0.
        screen.setColours(round % 16, (round + 3) % 8);
        screen.write("round " + std::to_string(round) + " of drawing while nobody takes it", true);
        renderer.draw(screen);
    }
    renderer.bell();
    // A descriptor here means that output is still waiting, and it is the one to poll for room; -1
    // means that nothing waits.
    const int waiting = renderer.pendingOutputFd();
    ASSERT_GE(waiting, 0);

    ASSERT_EQ(tcflow(pty_.slave(), TCOON), 0);
    // Bounded, so a flush that never finishes fails the check below instead of hanging: at most
    // 100 waits of one second each.
    for (int round = 0; round < 100 && renderer.pendingOutputFd() >= 0; ++round) {
        pollfd room{waiting, POLLOUT, 0};
        poll(&room, 1, 1000);
        renderer.flushPending();
    }
    EXPECT_EQ(renderer.pendingOutputFd(), -1);
    // However much was skipped or held back, the end result has to be the screen as of the last
    // round.
    expectTerminalShows(screen);
}

// The same fixture under its own suite name, for terminal types with eight colours or none.
class TerminalRendererFewColours : public TerminalRendererTest {};

TEST_F(TerminalRendererFewColours, EightColoursShowBrightForegroundsInBold) {
    TerminalRenderer renderer(pty_.slave(), pty_.slave(), "xterm");
    PcScreen screen;
    // PC 14 is PC 6 plus 8, and both hues map to xterm colour 3. With eight colours only bold
    // tells them apart, so the cells are checked here directly; expectTerminalShows() would want
    // colour 11.
    screen.setColours(14, 1);
    screen.write("Y", false);
    screen.setColours(6, 1);
    screen.write("b", false);
    renderer.draw(screen);
    terminal_.feed(pty_.take());
    const VtermTerminal::Cell& bright = terminal_.at(1, 1);
    const VtermTerminal::Cell& dim = terminal_.at(1, 2);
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
    // Without colours, a light background can only be shown by reversing the cell, and the bright
    // foreground written next only by bold. The foreground of -1 below means that no colour was
    // set at all.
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

// A type asked for by name that cannot place the cursor draws nothing.
TEST(TerminalRendererOpen, TerminalTypeThatCannotPlaceTheCursorIsDeviceUnavailable) {
    PtyPeer pty(25, 80);
    try {
        TerminalRenderer renderer(pty.slave(), pty.slave(), "dumb");
        // Reached only if the constructor did not throw. An exception of another type is not
        // caught below and fails the test too.
        FAIL() << "opened a terminal type without cursor addressing";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, model::kDeviceUnavailable);
    }
}

TEST(TerminalRendererOpen, UnknownTerminalTypeIsDeviceUnavailable) {
    PtyPeer pty(25, 80);
    try {
        // Differs from the case above in that the name itself is unknown, yet the caller must get
        // the same error number.
        TerminalRenderer renderer(pty.slave(), pty.slave(), "no-such-terminal-type");
        FAIL() << "opened an unknown terminal type";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, model::kDeviceUnavailable);
    }
}

}  // namespace
}  // namespace vantrell::platform
