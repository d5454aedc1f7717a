#include "model/pc_screen.hpp"

#include <algorithm>
#include <cstring>

#include "model/ansi_colours.hpp"
#include "model/errors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrell::model {

namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kHome = 11;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kRight = 28;
constexpr std::uint8_t kLeft = 29;
constexpr std::uint8_t kUp = 30;
constexpr std::uint8_t kDown = 31;

constexpr int kTabWidth = 8;
constexpr auto kRowBytes = static_cast<std::size_t>(PcScreen::kColumns);
// The column a waiting cursor reports: one past the last.
constexpr int kBeyondRow = PcScreen::kColumns + 1;

[[noreturn]] void illegalCall() { throw RunTimeError{kIllegalFunctionCall}; }

bool movesOrActs(std::uint8_t byte) {
    switch (byte) {
        case kBell:
        case kTab:
        case kLineFeed:
        case kHome:
        case kFormFeed:
        case kCarriageReturn:
        case kRight:
        case kLeft:
        case kUp:
        case kDown: return true;
        default: return false;
    }
}

// The bytes of an ESC [ sequence after the [: parameters (digits, ';' and
// the private markers), then intermediates, then one final byte. Any other
// byte ends the sequence unfinished and is handled as usual.
enum class InSequence { Parameter, Intermediate, Final, Outside };

InSequence classify(std::uint8_t byte) {
    if (byte >= 0x30 && byte <= 0x3F) return InSequence::Parameter;
    if (byte >= 0x20 && byte <= 0x2F) return InSequence::Intermediate;
    if (byte >= 0x40 && byte <= 0x7E) return InSequence::Final;
    return InSequence::Outside;
}

// The text without its ESC [ sequences, from the parser's state at its start
// (0 none open, 1 an ESC seen, 2 inside a sequence): what the text draws or
// acts with. An ESC at the very end may yet open a sequence and is left out.
std::string withoutSequences(std::string_view text, int open) {
    std::string drawn;
    drawn.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (open == 2) {
            const InSequence kind = classify(byte);
            if (kind == InSequence::Final) open = 0;
            if (kind != InSequence::Outside) continue;
            open = 0;
        } else if (open == 1) {
            open = 0;
            if (byte == '[') {
                open = 2;
                continue;
            }
            drawn += static_cast<char>(kEscape);
        }
        if (byte == kEscape) {
            open = 1;
        } else {
            drawn += c;
        }
    }
    return drawn;
}

// A text needs a new line first when it is longer than the room left on the
// row. An erase (cursor left, blank, cursor left) writes back over the row
// and takes no room: a text of characters and cursor-left codes alone needs
// the new line only when one of its characters would fall beyond the row.
// Everything else counts its whole length, control codes included, but for
// ESC [ sequences: they draw nothing and count as nothing, whatever they do
// to the cursor (the length is known before the text is written).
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

// How many bytes from the start of text are plain characters (32 and up),
// at most limit: sixteen at a time where the machine has the vector form,
// else eight (a word holds a byte below 32 exactly when
// (word - 0x2020...) & ~word & 0x8080... is not zero).
std::size_t plainRun(const char* text, std::size_t limit) {
    std::size_t run = 0;
#if defined(__SSE2__)
    const __m128i controlBits = _mm_set1_epi8(static_cast<char>(0xE0));
    for (; run + 16 <= limit; run += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + run));
        const int controls = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, controlBits), _mm_setzero_si128()));
        if (controls != 0) return run + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(controls)));
    }
#endif
    constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
    for (; run + sizeof(std::uint64_t) <= limit; run += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text + run, sizeof word);
        if (((word - kEveryByte * 32) & ~word & kEveryByte * 0x80) != 0) break;
    }
    while (run < limit && static_cast<std::uint8_t>(text[run]) >= 32) ++run;
    return run;
}

}  // namespace

PcScreen::PcScreen() {
    for (std::size_t row = 0; row < rowOf_.size(); ++row) rowOf_[row] = static_cast<std::uint8_t>(row);
    for (RowBytes& row : chars_) row.fill(' ');
    for (RowBytes& row : attrs_) row.fill(attribute());
}

PcScreen::OpenEscape PcScreen::setAsideEscape() {
    const OpenEscape open = parser_;
    parser_ = OpenEscape{};
    return open;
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
    reversed_ = false;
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
    // A text that fits as it stands fits without its sequences too: only a
    // longer one is looked at for them.
    if (column_ != 1 && static_cast<int>(text.size()) > kColumns + 1 - column_) {
        const bool escapes =
            parser_.state != OpenEscape::State::None || text.find(static_cast<char>(kEscape)) != std::string_view::npos;
        const bool newLineFirst =
            escapes ? needsNewLineFirst(withoutSequences(text, static_cast<int>(parser_.state)), column_)
                    : needsNewLineFirst(text, column_);
        if (newLineFirst) newLine();
    }

    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (parser_.state != OpenEscape::State::None && takeEscaped(byte)) continue;
        // Most bytes are plain characters on a row with room left: the run
        // that fits the row is one copy of the characters and one fill of
        // their colours.
        if (byte >= 32 && column_ <= kColumns) {
            const auto column = static_cast<std::size_t>(column_ - 1);
            const std::size_t run = plainRun(text.data() + i, std::min(kRowBytes - column, text.size() - i));
            const std::size_t plane = planeRow(row_);
            std::memcpy(chars_[plane].data() + column, text.data() + i, run);
            std::memset(attrs_[plane].data() + column, attribute(), run);
            column_ += static_cast<int>(run);
            i += run - 1;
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
            case kEscape: parser_.state = OpenEscape::State::Seen; break;
            default: putChar(byte); break;
        }
    }
    if (lineEnd) {
        // The line end follows an open ESC: it was a lone one. An unfinished
        // sequence is dropped.
        if (parser_.state == OpenEscape::State::Seen) putChar(kEscape);
        parser_.state = OpenEscape::State::None;
        newLine();
    }
    ++generation_;
}

bool PcScreen::takeEscaped(std::uint8_t byte) {
    if (parser_.state == OpenEscape::State::Seen) {
        if (byte == '[') {
            parser_.state = OpenEscape::State::Sequence;
            parser_.parameters.fill(-1);
            parser_.count = 1;
            parser_.foreign = false;
            return true;
        }
        parser_.state = OpenEscape::State::None;
        putChar(kEscape);
        return false;
    }
    switch (classify(byte)) {
        case InSequence::Parameter: {
            if (byte >= '0' && byte <= '9') {
                int& value = parser_.parameters[parser_.count - 1];
                // Kept small: any place or count this large is clipped anyway.
                value = std::min(std::max(value, 0) * 10 + (byte - '0'), 9999);
            } else if (byte == ';') {
                if (parser_.count < OpenEscape::kMaxParameters) ++parser_.count;
            } else {
                parser_.foreign = true;
            }
            return true;
        }
        case InSequence::Intermediate: parser_.foreign = true; return true;
        case InSequence::Final:
            parser_.state = OpenEscape::State::None;
            if (!parser_.foreign) actOnSequence(byte);
            return true;
        case InSequence::Outside: break;
    }
    parser_.state = OpenEscape::State::None;
    return false;
}

int PcScreen::sequenceParameter(std::size_t index, int absent) const {
    if (index >= parser_.count || parser_.parameters[index] < 0) return absent;
    return parser_.parameters[index];
}

void PcScreen::actOnSequence(std::uint8_t final) {
    // A count of 0 moves as 1 does, as a missing one.
    const int count = std::max(sequenceParameter(0, 1), 1);
    // A cursor waiting beyond the row stands on column 80; one on row 25
    // below a shorter window, on the window's last row.
    const int column = std::min(column_, kColumns);
    const int row = std::min(row_, bottom_);
    switch (final) {
        case 'm': selectGraphics(); break;
        case 'A':
            row_ = std::max(row - count, top_);
            column_ = column;
            break;
        case 'B':
            row_ = std::min(row + count, bottom_);
            column_ = column;
            break;
        case 'C': column_ = std::min(column + count, kColumns); break;
        case 'D': column_ = std::max(column - count, 1); break;
        case 'H':
        case 'f':
            // Rows count from the window's top; past its edges, clipped.
            row_ = std::clamp(top_ - 1 + sequenceParameter(0, 1), top_, bottom_);
            column_ = std::clamp(sequenceParameter(1, 1), 1, kColumns);
            break;
        case 's':
            savedRow_ = row_;
            savedColumn_ = column_;
            break;
        case 'u':
            // The window may have changed since: the place stays inside it.
            row_ = std::clamp(savedRow_, top_, bottom_);
            column_ = savedColumn_;
            break;
        case 'J':
            switch (sequenceParameter(0, 0)) {
                case 0:
                    eraseCells(row, column, kColumns);
                    for (int r = row + 1; r <= bottom_; ++r) blankRow(r);
                    break;
                case 1:
                    for (int r = top_; r < row; ++r) blankRow(r);
                    eraseCells(row, 1, column);
                    break;
                case 2:
                    // The whole window, never the rows below it; the cursor
                    // goes home as with the PC driver.
                    for (int r = top_; r <= bottom_; ++r) blankRow(r);
                    row_ = top_;
                    column_ = 1;
                    break;
                default: break;
            }
            break;
        case 'K':
            switch (sequenceParameter(0, 0)) {
                case 0: eraseCells(row_, column, kColumns); break;
                case 1: eraseCells(row_, 1, column); break;
                case 2: eraseCells(row_, 1, kColumns); break;
                default: break;
            }
            break;
        default: break;
    }
    ++generation_;
}

void PcScreen::selectGraphics() {
    // Blink (5, 25) changes nothing: the screen holds no blink bit, as
    // setColours keeps a background above 7 less 8. Under reverse (7) the
    // colours are held swapped, so 30-37 set the drawn background and
    // 40-47 the drawn foreground, and bright stays with the foreground.
    const auto swap = [this] {
        const int fg = fg_;
        fg_ = (fg & 8) | bg_;
        bg_ = fg & 7;
        reversed_ = !reversed_;
    };
    const auto setText = [this](int colour) {
        if (reversed_) {
            bg_ = colour;
        } else {
            fg_ = (fg_ & 8) | colour;
        }
    };
    const auto setPaper = [this](int colour) {
        if (reversed_) {
            fg_ = (fg_ & 8) | colour;
        } else {
            bg_ = colour;
        }
    };
    for (std::size_t i = 0; i < parser_.count; ++i) {
        const int value = sequenceParameter(i, 0);
        if (value == 0) {
            fg_ = 7;
            bg_ = 0;
            reversed_ = false;
        } else if (value == 1) {
            fg_ |= 8;
        } else if (value == 22) {
            fg_ &= 7;
        } else if (value == 7) {
            if (!reversed_) swap();
        } else if (value == 27) {
            if (reversed_) swap();
        } else if (value >= 30 && value <= 37) {
            setText(ansiOfPc(value - 30));  // its own inverse: the PC colour
        } else if (value == 39) {
            setText(7);
        } else if (value >= 40 && value <= 47) {
            setPaper(ansiOfPc(value - 40));
        } else if (value == 49) {
            setPaper(0);
        }
    }
}

void PcScreen::eraseCells(int row, int from, int to) {
    const std::size_t plane = planeRow(row);
    const auto first = static_cast<std::size_t>(from - 1);
    const auto count = static_cast<std::size_t>(to - from + 1);
    std::memset(chars_[plane].data() + first, ' ', count);
    std::memset(attrs_[plane].data() + first, attribute(), count);
}

void PcScreen::writeLines(std::span<const WholeLine> lines) {
    const bool allFit = parser_.state == OpenEscape::State::None && column_ == 1 && row_ >= top_ && row_ <= bottom_ &&
                        std::all_of(lines.begin(), lines.end(),
                                    [](const WholeLine& line) { return line.plain && line.text.size() <= kRowBytes; });
    if (!allFit) {
        for (const WholeLine& line : lines) write(line.text, true);
        return;
    }
    // Each line takes one row. The lines that scroll out of the window before
    // the last one is written leave nothing: only the new lines they make.
    const auto height = static_cast<std::size_t>(bottom_ - top_ + 1);
    const std::size_t gone = lines.size() > height ? lines.size() - height : 0;
    newLines(gone);
    for (const WholeLine& line : lines.subspan(gone)) copyLine(line.text);
    ++generation_;
}

void PcScreen::copyLine(std::string_view text) {
    const std::size_t plane = planeRow(row_);
    if (!text.empty()) {
        std::memcpy(chars_[plane].data(), text.data(), text.size());
        std::memset(attrs_[plane].data(), attribute(), text.size());
    }
    newLine();
}

void PcScreen::newLines(std::size_t count) {
    // Down to the window's foot first, then the window scrolls: by a
    // turn of its rows, blanking those that come in at the foot.
    const auto down = std::min(count, static_cast<std::size_t>(bottom_ - row_));
    row_ += static_cast<int>(down);
    column_ = 1;
    const std::size_t height = static_cast<std::size_t>(bottom_ - top_ + 1);
    const std::size_t scrolls = std::min(count - down, height);
    if (scrolls == 0) return;
    const auto top = static_cast<std::size_t>(top_ - 1);
    std::rotate(rowOf_.begin() + static_cast<std::ptrdiff_t>(top),
                rowOf_.begin() + static_cast<std::ptrdiff_t>(top + scrolls),
                rowOf_.begin() + static_cast<std::ptrdiff_t>(top + height));
    for (std::size_t k = 0; k < scrolls; ++k) blankRow(bottom_ - static_cast<int>(k));
    ++generation_;
}

void PcScreen::moveToColumn(int n) {
    if (n > kColumns) n %= kColumns;
    if (n < 1) n = 1;
    if (column_ == n) return;
    if (column_ > n) newLine();
    while (column_ < n) putChar(' ');
}

PcScreen::Cell PcScreen::at(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) illegalCall();
    const std::size_t plane = planeRow(row);
    const auto index = static_cast<std::size_t>(column - 1);
    const std::uint8_t colours = attrs_[plane][index];
    return Cell{chars_[plane][index], static_cast<std::uint8_t>(colours & 15), static_cast<std::uint8_t>(colours >> 4)};
}

std::string PcScreen::rowText(int row) const {
    if (row < 1 || row > kRows) illegalCall();
    const RowBytes& chars = chars_[planeRow(row)];
    return std::string(chars.begin(), chars.end());
}

void PcScreen::assignCells(std::string_view chars, std::string_view attributes, int row, int column, bool visible) {
    constexpr auto kCells = static_cast<std::size_t>(kRows * kColumns);
    if (chars.size() != kCells || attributes.size() != kCells) illegalCall();
    if (row < 1 || row > kRows || column < 1 || column > kBeyondRow) illegalCall();
    for (std::size_t plane = 0; plane < static_cast<std::size_t>(kRows); ++plane) {
        rowOf_[plane] = static_cast<std::uint8_t>(plane);
        std::memcpy(chars_[plane].data(), chars.data() + plane * kRowBytes, kRowBytes);
        for (std::size_t at = 0; at < kRowBytes; ++at) {
            attrs_[plane][at] = static_cast<std::uint8_t>(attributes[plane * kRowBytes + at] & 0x7f);
        }
    }
    row_ = row;
    column_ = column;
    cursorVisible_ = visible;
    ++generation_;
}

std::string PcScreen::charPlane() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(kRows * kColumns));
    for (int row = 1; row <= kRows; ++row) out.append(chars_[planeRow(row)].begin(), chars_[planeRow(row)].end());
    return out;
}

std::string PcScreen::attributePlane() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(kRows * kColumns));
    for (int row = 1; row <= kRows; ++row) out.append(attrs_[planeRow(row)].begin(), attrs_[planeRow(row)].end());
    return out;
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
    // The window's top row becomes its foot; the rows between move up one.
    const auto top = static_cast<std::size_t>(top_ - 1);
    const auto bottom = static_cast<std::size_t>(bottom_ - 1);
    const std::uint8_t leaving = rowOf_[top];
    std::memmove(rowOf_.data() + top, rowOf_.data() + top + 1, bottom - top);
    rowOf_[bottom] = leaving;
    blankRow(bottom_);
    ++generation_;
}

void PcScreen::putChar(std::uint8_t ch) {
    if (column_ > kColumns) newLine();
    const std::size_t plane = planeRow(row_);
    const auto column = static_cast<std::size_t>(column_ - 1);
    chars_[plane][column] = ch;
    attrs_[plane][column] = attribute();
    ++column_;
    ++generation_;
}

void PcScreen::blankRow(int row) {
    const std::size_t plane = planeRow(row);
    chars_[plane].fill(' ');
    attrs_[plane].fill(attribute());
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
