#include "model/pc_screen.hpp"

#include <algorithm>

#include "model/errors.hpp"

namespace vantrell::model {

namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kHome = 11;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kRight = 28;
constexpr std::uint8_t kLeft = 29;
constexpr std::uint8_t kUp = 30;
constexpr std::uint8_t kDown = 31;

constexpr int kTabWidth = 8;
// The column a waiting cursor reports: one past the last.
constexpr int kBeyondRow = PcScreen::kColumns + 1;

[[noreturn]] void illegalCall() { throw RunTimeError{kIllegalFunctionCall}; }

bool movesOrActs(std::uint8_t byte) {
    switch (byte) {
        case kBell: case kTab: case kLineFeed: case kHome: case kFormFeed: case kCarriageReturn:
        case kRight: case kLeft: case kUp: case kDown: return true;
        default: return false;
    }
}

// A text needs a new line first when it is longer than the room left on the
// row. An erase (cursor left, blank, cursor left) writes back over the row
// and takes no room: a text of characters and cursor-left codes alone needs
// the new line only when one of its characters would fall beyond the row.
// Everything else counts its whole length, control codes included.
bool needsNewLineFirst(std::string_view text, int column) {
    const int roomLeft = PcScreen::kColumns + 1 - column;
    if (static_cast<int>(text.size()) <= roomLeft) return false;
    if (text.find(static_cast<char>(kLeft)) == std::string_view::npos) return true;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == kLeft) {
            column = column > PcScreen::kColumns ? PcScreen::kColumns : std::max(column - 1, 1);
        } else if (movesOrActs(byte)) {
            return true;
        } else if (column > PcScreen::kColumns) {
            return true;
        } else {
            ++column;
        }
    }
    return false;
}

}  // namespace

PcScreen::PcScreen() {
    for (int row = 0; row < kRows; ++row) rowOf_[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(row);
}

void PcScreen::clear() {
    for (int row = top_; row <= bottom_; ++row) blankRow(row);
    blankRow(kRows);
    row_ = top_;
    column_ = 1;
    ++generation_;
}

void PcScreen::setColours(int fg, int bg) {
    if (fg < 0 || fg > 15 || bg < 0 || bg > 15) illegalCall();
    fg_ = fg;
    bg_ = bg % 8;
    ++generation_;
}

void PcScreen::setWindow(int top, int bottom) {
    if (top < 1 || top > bottom || bottom > kRows) illegalCall();
    top_ = top;
    bottom_ = bottom;
    row_ = top;
    column_ = 1;
    ++generation_;
}

void PcScreen::placeCursor(int row, int column, int visible) {
    // Check every part before changing any, so a failed call leaves no trace.
    if (row != 0 && row != kRows && (row < top_ || row > bottom_)) illegalCall();
    if (column != 0 && (column < 1 || column > kColumns)) illegalCall();
    if (visible != -1 && visible != 0 && visible != 1) illegalCall();
    if (row != 0) row_ = row;
    if (column != 0) column_ = column;
    if (visible != -1) cursorVisible_ = visible == 1;
    ++generation_;
}

void PcScreen::write(std::string_view text, bool lineEnd) {
    if (column_ != 1 && needsNewLineFirst(text, column_)) newLine();

    const auto fg = static_cast<std::uint8_t>(fg_);
    const auto bg = static_cast<std::uint8_t>(bg_);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        // Most bytes are plain characters on a row with room left: copy the
        // run that fits the row in one go.
        if (byte >= 32 && column_ <= kColumns) {
            Cell* cell = rowCells(row_).data() + (column_ - 1);
            int column = column_;
            for (;;) {
                *cell++ = Cell{byte, fg, bg};
                ++column;
                if (column > kColumns || i + 1 >= text.size()) break;
                byte = static_cast<std::uint8_t>(text[i + 1]);
                if (byte < 32) break;
                ++i;
            }
            column_ = column;
            continue;
        }
        switch (byte) {
            case kBell: ++bells_; break;
            case kTab: tab(); break;
            case kLineFeed:
            case kCarriageReturn: newLine(); break;
            case kHome:
                row_ = top_;
                column_ = 1;
                ++generation_;
                break;
            case kFormFeed: clear(); break;
            case kRight: moveRight(); break;
            case kLeft: moveLeft(); break;
            case kUp: moveUp(); break;
            case kDown: moveDown(); break;
            default: putChar(byte); break;
        }
    }
    if (lineEnd) newLine();
    ++generation_;
}

void PcScreen::moveToColumn(int n) {
    if (n > kColumns) n %= kColumns;
    if (n < 1) n = 1;
    if (column_ == n) return;
    if (column_ > n) newLine();
    while (column_ < n) putChar(' ');
}

const PcScreen::Cell& PcScreen::at(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) illegalCall();
    return rowCells(row)[column - 1];
}

std::string PcScreen::rowText(int row) const {
    if (row < 1 || row > kRows) illegalCall();
    std::string text;
    text.reserve(kColumns);
    for (const Cell& cell : rowCells(row)) text.push_back(static_cast<char>(cell.ch));
    return text;
}

int PcScreen::takeBells() {
    const int bells = bells_;
    bells_ = 0;
    return bells;
}

void PcScreen::newLine() {
    column_ = 1;
    if (row_ < bottom_) {
        ++row_;
    } else {
        // On the window's last row or below it (row 25 lies outside a window
        // that ends higher): the window scrolls and output goes on at its foot.
        row_ = bottom_;
        scrollWindow();
    }
    ++generation_;
}

void PcScreen::scrollWindow() {
    std::rotate(rowOf_.begin() + (top_ - 1), rowOf_.begin() + top_, rowOf_.begin() + bottom_);
    blankRow(bottom_);
    ++generation_;
}

void PcScreen::putChar(std::uint8_t ch) {
    if (column_ > kColumns) newLine();
    rowCells(row_)[column_ - 1] = Cell{ch, static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
    ++column_;
    ++generation_;
}

void PcScreen::blankRow(int row) {
    rowCells(row).fill(Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
    ++generation_;
}

void PcScreen::tab() {
    // A waiting cursor is already past the last stop: nothing to fill.
    if (column_ > kColumns) return;
    const int nextStop = std::min(((column_ - 1) / kTabWidth + 1) * kTabWidth + 1, kBeyondRow);
    while (column_ < nextStop) putChar(' ');
}

void PcScreen::moveRight() {
    if (column_ >= kColumns) return;
    ++column_;
    ++generation_;
}

void PcScreen::moveLeft() {
    if (column_ > kColumns) {
        column_ = kColumns;
    } else if (column_ > 1) {
        --column_;
    } else if (row_ > top_) {
        row_ = std::min(row_ - 1, bottom_);
        column_ = kColumns;
    } else {
        return;
    }
    ++generation_;
}

void PcScreen::moveUp() {
    if (row_ <= top_) return;
    // From row 25 below a shorter window, up lands on the window's last row.
    row_ = std::min(row_ - 1, bottom_);
    ++generation_;
}

void PcScreen::moveDown() {
    if (row_ >= bottom_) return;
    ++row_;
    ++generation_;
}

}  // namespace vantrell::model
