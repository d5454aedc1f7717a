/*
 * Turns board colour codes inside a text into ANSI SGR sequences. One pass tests each position for
 * an escape sequence, then for the @X, pipe and Ctrl-A forms, and copies a single byte when none
 * matches. A recognised code first changes the caller's colour state, and the whole state is then
 * written out. Handing the same state to the next call therefore carries the colours on.
 */
#include "model/colour_codes.hpp"

#include "model/ansi_colours.hpp"

#include <array>

namespace vantrell::model {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The PC colour of a Ctrl-A colour letter, or -1.
int pcOfLetter(char c) {
    // Setting bit 0x20 folds the case, so K and k both give 0.
    switch (c | 0x20) {
        case 'k': return 0;
        case 'b': return 1;
        case 'g': return 2;
        case 'c': return 3;
        case 'r': return 4;
        case 'm': return 5;
        case 'y': return 6;
        case 'w': return 7;
        default: return -1;
    }
}

// Always the full sequence, reset first: what came before in the line
// (the text's own ANSI included) cannot leave an attribute behind.
void appendSgr(std::string& out, const CodeColours& colours) {
    out += "\x1b[0;";
    // SGR has only eight base colours, so intensity goes out as 1 and the digit comes from the
    // colour modulo 8: fg 14, bg 1 gives ESC[0;1;33;44m.
    if (colours.fg >= 8) out += "1;";
    if (colours.blink) out += "5;";
    out += '3';
    out += static_cast<char>('0' + ansiOfPc(colours.fg));
    out += ";4";
    out += static_cast<char>('0' + ansiOfPc(colours.bg));
    out += 'm';
}

// The Ctrl-A code `c`; false when it is none.
bool applyCtrlA(char c, CodeColours& colours) {
    if (const int pc = pcOfLetter(c); pc >= 0) {
        // Only bit 8 survives from the old foreground: B after 14 gives 1 | 8 = 9.
        colours.fg = pc | (colours.fg & 8);
    } else if (c == 'H' || c == 'h') {
        colours.fg |= 8;
    } else if (c == 'I' || c == 'i') {
        colours.blink = true;
    } else if (c == 'N' || c == 'n') {
        colours = CodeColours{7, 0, false};
    } else if (c >= '0' && c <= '7') {
        colours.bg = ansiOfPc(c - '0');  // the table is its own inverse
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string translateColourCodes(std::string_view text, CodeColours& colours) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const std::size_t left = text.size() - i;
        // An ESC [ sequence goes through whole: its final byte may be '@'.
        if (c == '\x1b' && left >= 2 && text[i + 1] == '[') {
            // The search starts after the '[', which itself lies in the final byte range. A
            // sequence cut off by the text's end is copied as far as it goes.
            std::size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
            if (end < text.size()) ++end;
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        if (c == '@' && left >= 4 && text[i + 1] == 'X') {
            const int b = hexValue(text[i + 2]);
            const int f = hexValue(text[i + 3]);
            if (b >= 0 && f >= 0) {
                colours.fg = f;
                // The background digit's high bit means blink: @X9E is fg 14 on bg 1, blinking.
                colours.bg = b % 8;
                colours.blink = b >= 8;
                appendSgr(out, colours);
                i += 4;
                continue;
            }
        }
        if (c == '|' && left >= 3 && isDigit(text[i + 1]) && isDigit(text[i + 2])) {
            const int n = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
            // 24 to 99 are no codes: the '|' falls through and is copied, and the digits follow as
            // plain text.
            if (n <= 23) {
                if (n <= 15) {
                    colours.fg = n;
                } else {
                    colours.bg = n - 16;
                }
                appendSgr(out, colours);
                i += 3;
                continue;
            }
        }
        // The length test comes first, so a Ctrl-A at the very end is copied and nothing past it
        // is read.
        if (c == '\x01' && left >= 2 && applyCtrlA(text[i + 1], colours)) {
            appendSgr(out, colours);
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace vantrell::model
