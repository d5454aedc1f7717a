#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "model/pc_colours.hpp"
#include "model/whole_line.hpp"

namespace vantrell::model {

// The PC colour text screen: 25 rows by 80 columns of code-page bytes with a
// foreground (0..15) and background (0..7) each, a text window (a band of rows
// in which output scrolls), and a cursor. Pure model: drawing it on a real
// terminal is the renderer's job. Rows and columns count from 1.
class PcScreen {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    struct Cell {
        std::uint8_t ch = ' ';
        std::uint8_t fg = PcColour::Grey;
        std::uint8_t bg = PcColour::Black;
        bool operator==(const Cell&) const = default;
    };

    PcScreen();

    // The ANSI parser's state, kept between writes: an ESC, or an ESC [
    // sequence, that the text has opened and not yet ended.
    class OpenEscape {
    private:
        friend class PcScreen;
        enum class State : std::uint8_t { None, Seen, Sequence };
        static constexpr std::size_t kMaxParameters = 16;
        State state = State::None;
        std::array<int, kMaxParameters> parameters{};
        std::size_t count = 0;
        // A private marker (< = > ?) or an intermediate byte: a sequence the
        // PC driver had no meaning for, consumed without effect.
        bool foreign = false;
    };
    // What the door draws outside its text (the status bar's figures) must
    // neither end nor join a sequence the text left open between two pieces
    // of a line: it is set aside for the while and taken up after.
    OpenEscape setAsideEscape();
    void takeUpEscape(const OpenEscape& open) { parser_ = open; }

    // Blanks the window's rows and row 25 in the current colours; cursor to
    // (window top, 1).
    void clear();

    // Colours for later writes and blanked areas. A background of 8..15 is
    // kept as that value less 8. Ends an ANSI reverse.
    void setColours(int fg, int bg);

    // 1 <= top <= bottom <= 25, else RunTimeError{kIllegalFunctionCall}. Cursor to (top, 1).
    void setWindow(int top, int bottom);

    // Places the cursor; a part given as 0 (row, column) or -1 (visible) stays.
    // The row must lie in the window or be 25 and the column in 1..80, else
    // RunTimeError{kIllegalFunctionCall}.
    void placeCursor(int row, int column, int visible = -1);

    // Where the next character goes. After a character in column 80 the
    // cursor waits beyond the row: cursorColumn() is then 81 until the next
    // character makes a new line.
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    bool cursorVisible() const { return cursorVisible_; }

    // Writes text with the control codes and the "text longer than the room
    // left" rule; with lineEnd, a new line follows. ESC [ sequences act as
    // the PC's ANSI driver did (colours, cursor moves and places within the
    // window, save and restore, erases) and draw nothing; one cut across two
    // writes goes on in the next. A lone ESC not followed by [ shows its
    // symbol.
    void write(std::string_view text, bool lineEnd);
    // write(line.text, true) for each line in turn, made short for the
    // common case: a run of plain lines that each fit a row, started at the
    // start of a row inside the window, writes only the lines still in the
    // window at the end (the others would scroll out of it leaving no trace),
    // each a copy and a fill.
    void writeLines(std::span<const WholeLine> lines);

    // Column placement (BASIC's TAB): below 1 counts as 1, above 80 as n mod
    // 80; right of n already: a new line, then blanks up to n.
    void moveToColumn(int n);

    int foreground() const { return fg_; }
    int background() const { return bg_; }
    int windowTop() const { return top_; }
    int windowBottom() const { return bottom_; }

    Cell at(int row, int column) const;
    // The characters of one row as bytes (80 of them).
    std::string rowText(int row) const;

    // Bells written since the last call.
    int takeBells();

    // Takes a whole screen as another PcScreen sent it: 2000 character bytes
    // and 2000 attribute bytes (fg | bg << 4), row 1 column 1 first, and the
    // cursor (row 1..25, column 1..81). The window and the current colours
    // stay; a background bit above 7 is dropped. Anything else of the wrong
    // size or out of range is RunTimeError{kIllegalFunctionCall}, with the
    // screen left as it was.
    void assignCells(std::string_view chars, std::string_view attributes, int row, int column, bool visible);
    // The two planes in the same form.
    std::string charPlane() const;
    std::string attributePlane() const;

    // Counts every change; the renderer redraws when it moved.
    std::uint64_t generation() const { return generation_; }

private:
    void newLine();
    void scrollWindow();
    // `count` new lines with nothing written, as newLine would leave them.
    void newLines(std::size_t count);
    // A plain line that fits the row from column 1, and the new line after it.
    void copyLine(std::string_view text);
    void putChar(std::uint8_t ch);
    void blankRow(int row);
    void tab();
    void moveRight();
    void moveLeft();
    void moveUp();
    void moveDown();
    // One byte while an ESC or an ESC [ sequence is open; false when the
    // byte ends it without belonging to it and must be handled as usual.
    bool takeEscaped(std::uint8_t byte);
    void actOnSequence(std::uint8_t final);
    void selectGraphics();
    void eraseCells(int row, int from, int to);
    int sequenceParameter(std::size_t index, int absent) const;

    // Characters and colours are two byte planes, so a run of text is one
    // copy and one fill. Rows are reached through rowOf_, so a scroll moves
    // row numbers, not cells.
    using RowBytes = std::array<std::uint8_t, kColumns>;
    static std::uint8_t attributeOf(int fg, int bg) { return static_cast<std::uint8_t>(fg | bg << 4); }
    std::size_t planeRow(int row) const { return rowOf_[static_cast<std::size_t>(row - 1)]; }
    std::uint8_t attribute() const { return attributeOf(fg_, bg_); }

    std::array<RowBytes, kRows> chars_{};
    std::array<RowBytes, kRows> attrs_{};
    std::array<std::uint8_t, kRows> rowOf_{};
    int fg_ = 7;
    int bg_ = 0;
    int top_ = 1;
    int bottom_ = 24;
    int row_ = 1;
    int column_ = 1;
    bool cursorVisible_ = true;
    int bells_ = 0;

    OpenEscape parser_;
    // ANSI reverse (SGR 7): fg_ and bg_ hold the colours as drawn, swapped.
    bool reversed_ = false;
    int savedRow_ = 1;
    int savedColumn_ = 1;
    std::uint64_t generation_ = 0;
};

}  // namespace vantrell::model
