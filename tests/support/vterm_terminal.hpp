#pragma once
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vantrell::testing {

// A real terminal emulator (libvterm) replaying what a program sent to its
// terminal, for checking cell by cell what the sysop would see. Sequences
// libvterm does not know are kept in unknownSequences(), so a passing check
// never rests on output the emulator ignored.
class VtermTerminal {
public:
    struct Cell {
        char32_t glyph = U' ';
        int fg = -1;  // the xterm colour index; -1: the terminal's default
        int bg = -1;
        bool bold = false;
        bool reverse = false;
    };

    VtermTerminal(int rows, int columns);
    ~VtermTerminal();
    VtermTerminal(const VtermTerminal&) = delete;
    VtermTerminal& operator=(const VtermTerminal&) = delete;

    void resize(int rows, int columns);
    void feed(const std::string& bytes);

    Cell at(int row, int column) const;  // from 1,1
    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return cursorVisible_; }
    int bells() const { return bells_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const std::vector<std::string>& unknownSequences() const { return unknown_; }

    // For libvterm's callbacks.
    void rang() { ++bells_; }
    void showCursor(bool visible) { cursorVisible_ = visible; }
    void notKnown(std::string what) { unknown_.push_back(std::move(what)); }

private:
    VTerm* vterm_;
    VTermScreen* screen_;
    int rows_, columns_;
    bool cursorVisible_ = true;
    int bells_ = 0;
    std::vector<std::string> unknown_;
};

}  // namespace vantrell::testing
