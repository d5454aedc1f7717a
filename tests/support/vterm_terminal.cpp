/*
 * Feeds terminal output to libvterm and turns the resulting screen into values a test can compare.
 * Bytes enter through feed(); libvterm then calls the handlers here, which find their
 * VtermTerminal through the user pointer and record bells, cursor visibility and unrecognised
 * sequences in it. Cells and the cursor position are not recorded but asked of libvterm on each
 * query. Rows and columns count from 1 for the caller and from 0 inside libvterm.
 */
#include "support/vterm_terminal.hpp"

#include <vterm.h>

namespace vantrell::testing {
namespace {

VtermTerminal& terminalOf(void* user) { return *static_cast<VtermTerminal*>(user); }

int onBell(void* user) {
    terminalOf(user).rang();
    return 1;
}

int onProperty(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) terminalOf(user).showCursor(value->boolean != 0);
    return 1;
}

// Filled by position, so the order must match libvterm's struct; a null entry means that event is
// not reported.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, onProperty, onBell, nullptr, nullptr, nullptr,
};

int unknownControl(unsigned char control, void* user) {
    terminalOf(user).notKnown("control " + std::to_string(control));
    return 1;
}

// Rebuilds the sequence as readable text: leader "?", arguments 5 and a missing one, and command
// 'h' give "CSI ?5;h".
int unknownCsi(const char* leader, const long args[], int argcount, const char* intermed, char command, void* user) {
    // Pushing and popping the window title (xterm's smcup and rmcup do) has
    // nothing to show in a cell, and libvterm keeps no title stack.
    const bool titleStack =
        leader == nullptr && command == 't' && argcount > 0 && (CSI_ARG(args[0]) == 22 || CSI_ARG(args[0]) == 23);
    if (titleStack) return 1;
    std::string text = "CSI ";
    if (leader != nullptr) text += leader;
    for (int i = 0; i < argcount; ++i) {
        if (i > 0) text += ';';
        if (!CSI_ARG_IS_MISSING(args[i])) text += std::to_string(CSI_ARG(args[i]));
    }
    if (intermed != nullptr) text += intermed;
    terminalOf(user).notKnown(text + command);
    return 1;
}

int unknownString(const char* command, size_t length, void* user) {
    terminalOf(user).notKnown("string " + std::string(command, length));
    return 1;
}

const VTermParserCallbacks kFallbacks = {
    nullptr, unknownControl, nullptr, unknownCsi, unknownString, unknownString, nullptr,
};

int colourIndex(const VTermColor& colour, bool background) {
    // Tested first, since a default colour can carry an index or RGB value as well, which would
    // hide that it is the default.
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;  // a direct colour: never what the renderer sends
}

}  // namespace

VtermTerminal::VtermTerminal(int rows, int columns)
    : vterm_(vterm_new(rows, columns)), screen_(vterm_obtain_screen(vterm_)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vterm_, 1);
    // libvterm keeps this pointer, so the object must stay where it is; the deleted copy
    // operations help to ensure that.
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    vterm_screen_reset(screen_, 1);
}

VtermTerminal::~VtermTerminal() { vterm_free(vterm_); }

void VtermTerminal::resize(int rows, int columns) {
    vterm_set_size(vterm_, rows, columns);
    rows_ = rows;
    columns_ = columns;
}

void VtermTerminal::feed(const std::string& bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

VtermTerminal::Cell VtermTerminal::at(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    Cell shown;
    // A cell without a character is shown as a space; where characters are combined in one cell,
    // only the first is kept.
    shown.glyph = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    shown.fg = colourIndex(cell.fg, false);
    shown.bg = colourIndex(cell.bg, true);
    shown.bold = cell.attrs.bold != 0;
    shown.reverse = cell.attrs.reverse != 0;
    return shown;
}

int VtermTerminal::cursorRow() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position.row + 1;
}

int VtermTerminal::cursorColumn() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position.col + 1;
}

}  // namespace vantrell::testing
