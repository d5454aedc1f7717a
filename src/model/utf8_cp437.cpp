/*
 * Turns text that may be UTF-8 or code page 437 into code page 437 as it is read. The first line
 * or piece with a high byte makes decide() read the text again from a second source, and that one
 * answer in coding_ holds for the rest. readLine and readPiece both end in convert(), which drops
 * a byte-order mark and calls utf8ToCp437. Pieces can end inside a character, so its first bytes
 * wait in cut_ until the next piece. utf8LeadOf gives the checker, the converter and the cut
 * search the same sequence lengths.
 */
#include "model/utf8_cp437.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "model/cp437.hpp"

namespace vantrell::model {

namespace {

constexpr unsigned char kCtrlZ = static_cast<unsigned char>(kDosEndOfFile);
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Utf8Lead utf8LeadOf(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0xA0, 0xBF};  // below A0: an overlong form
    // Must be tested before the E1..EF range below, which also holds ED and would let surrogates
    // through.
    if (c == 0xED) return {2, 0x80, 0x9F};  // above 9F: a surrogate
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x90, 0xBF};  // below 90: an overlong form
    if (c == 0xF4) return {3, 0x80, 0x8F};  // above 8F: past U+10FFFF
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    // Continuation bytes 80..BF, the leads C0 and C1 that could only start overlong forms, and F5
    // and up.
    return {0, 0, 0};
}

// The top bits go into a lead byte that tells the length, then six bits go into each following
// byte. U+00E9 takes the second branch: E9 >> 6 is 3, giving C3, and E9 & 3F is 29, giving A9. `c`
// is taken as given: surrogates and values past U+10FFFF are not filtered out.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The state lives in the members, so a character may be split between two calls. A text that just
// stops leaves owed_ above 0, which wellFormed() counts as a failure.
bool Utf8Check::feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (decided_) break;
        const auto c = static_cast<unsigned char>(byte);
        if (owed_ > 0) {
            // A Ctrl-Z here is no continuation: the text ends inside a character.
            if (c < low_ || c > high_) {
                malformed_ = decided_ = true;
            } else {
                --owed_;
                // Only the first continuation byte can have a narrowed range; the later ones take
                // the full 80..BF.
                low_ = 0x80;
                high_ = 0xBF;
            }
        } else if (c == kCtrlZ) {
            decided_ = true;
        } else if (c >= 0x80) {
            const Utf8Lead lead = utf8LeadOf(c);
            if (lead.continuations == 0) {
                malformed_ = decided_ = true;
            } else {
                owed_ = lead.continuations;
                low_ = lead.low;
                high_ = lead.high;
            }
        }
    }
    return decided_;
}

bool holdsNonAscii(std::string_view bytes) {
    // Eight bytes at a time: the check runs on every line of a text until
    // one holds such a byte.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= bytes.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        // memcpy reads the word at any alignment, and byte order does not matter because the mask
        // is the same for each byte.
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (word & kHighBits) return true;
    }
    return std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Each round reads at least one byte and writes exactly one, so `out` never passes `in` and no
// unread byte is overwritten.
void utf8ToCp437(std::string& line) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < line.size();) {
        const auto c = static_cast<unsigned char>(line[in]);
        if (c < 0x80) {
            line[out++] = line[in++];
            continue;
        }
        const Utf8Lead lead = utf8LeadOf(c);
        // Keeps the payload bits of the lead: the mask is 1F, 0F or 07 for one, two or three
        // continuations. For C3 A9, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        auto glyph = static_cast<char32_t>(c & (0x3F >> lead.continuations));
        std::size_t next = in + 1;
        bool whole = lead.continuations > 0;
        for (int k = 0; whole && k < lead.continuations; ++k, ++next) {
            const unsigned char low = k == 0 ? lead.low : 0x80;
            const unsigned char high = k == 0 ? lead.high : 0xBF;
            // Past the end the byte reads as 0, below any `low`, so a sequence cut off by the
            // line's end counts as broken.
            const unsigned char follow = next < line.size() ? static_cast<unsigned char>(line[next]) : 0;
            whole = follow >= low && follow <= high;
            if (whole) glyph = (glyph << 6) | static_cast<char32_t>(follow & 0x3F);
        }
        // A broken sequence gives one '?' for its lead byte; what follows is
        // looked at afresh.
        if (!whole) next = in + 1;
        const std::uint8_t byte = whole ? upperCp437ForUnicode(glyph) : 0;
        line[out++] = byte != 0 ? static_cast<char>(byte) : '?';
        in = next;
    }
    line.resize(out);
}

Cp437OrUtf8Lines::Cp437OrUtf8Lines(std::unique_ptr<ByteSource> source, FromStart fromStart, std::size_t windowBytes)
    : lines_(std::move(source), windowBytes), fromStart_(std::move(fromStart)), windowBytes_(windowBytes) {}

void Cp437OrUtf8Lines::readLine(std::string& line) {
    lines_.readLine(line);
    startOfText_ = false;
    // exchange hands over the old flag and clears it, so only the first line is searched for a
    // byte-order mark.
    convert(line, std::exchange(firstLine_, false));
}

void Cp437OrUtf8Lines::convert(std::string& text, bool startOfText) {
    // The coding is tested first, so a text already known to be code page 437 is not scanned
    // again.
    if (coding_ == Coding::Cp437 || !holdsNonAscii(text)) return;
    if (coding_ == Coding::Undecided) coding_ = decide();
    if (coding_ != Coding::Utf8) return;
    if (startOfText && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    utf8ToCp437(text);
}

namespace {

// Where the character cut off at the end of `text` starts (text.size() when
// none is): a lead byte among the last three with fewer continuation bytes
// after it than it needs.
std::size_t cutCharacterAt(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if (c < 0x80) break;
        if (c >= 0xC0) {
            // `back` counts the bytes from the lead to the end, and a whole character needs
            // continuations + 1 of them. E2 82 has back 2 and 2 continuations, so it is cut; E2 82
            // AC has back 3 and is whole.
            return static_cast<std::size_t>(utf8LeadOf(c).continuations) >= back ? text.size() - back : text.size();
        }
    }
    return text.size();
}

}  // namespace

bool Cp437OrUtf8Lines::readPiece(std::string_view& piece) {
    const bool lineEnds = lines_.readPiece(piece);
    // Bytes held in cut_ force the slow path even for a plain piece, since they must go out ahead
    // of it.
    if (cut_.empty() && (coding_ == Coding::Cp437 || !lines_.lastPieceHasHighByte())) {
        // Plain ASCII, or a text that keeps its bytes: nothing to convert.
        if (!piece.empty() || lineEnds) startOfText_ = false;
        firstLine_ = false;
        return lineEnds;
    }
    converted_.assign(piece);
    convertPiece(converted_, lineEnds);
    piece = converted_;
    return lineEnds;
}

std::size_t Cp437OrUtf8Lines::takeWholeLines(std::span<WholeLine> lines, std::size_t extra, std::size_t budget,
                                             std::string_view leftBytes) {
    // The held bytes belong in front of the next line, so readPiece has to deliver that one first.
    if (!cut_.empty()) return 0;
    const std::size_t taken = lines_.takeWholeLines(lines, extra, budget, coding_ == Coding::Cp437, leftBytes);
    if (taken != 0) {
        startOfText_ = false;
        firstLine_ = false;
    }
    return taken;
}

void Cp437OrUtf8Lines::convertPiece(std::string& piece, bool lineEnds) {
    if (!cut_.empty()) {
        piece.insert(0, cut_);
        cut_.clear();
    }
    // A byte-order mark cut by the piece's end is a cut character too.
    if (coding_ != Coding::Cp437 && holdsNonAscii(piece) && !lineEnds) {
        // The coding must be known before cutting: in code page 437 a final C3 is a complete
        // character and must not be held back.
        if (coding_ == Coding::Undecided) coding_ = decide();
        const std::size_t cut = coding_ == Coding::Utf8 ? cutCharacterAt(piece) : piece.size();
        cut_.assign(piece, cut);
        piece.resize(cut);
    }
    // When the whole piece went into cut_, nothing has been delivered and the text's start is
    // still to come. A mark split as EF BB and BF is therefore joined by the next call and dropped
    // there.
    const bool startOfText = startOfText_ && (!piece.empty() || lineEnds);
    if (!piece.empty() || lineEnds) startOfText_ = false;
    convert(piece, startOfText);
    firstLine_ = false;
}

Cp437OrUtf8Lines::Coding Cp437OrUtf8Lines::decide() {
    // A separate source, so the reading position of lines_ does not move.
    const std::unique_ptr<ByteSource> again = fromStart_();
    // At least one byte, because a read into an empty window would return 0 and look like the end
    // of the text.
    const std::size_t size = std::max<std::size_t>(windowBytes_, 1);
    const auto window = std::make_unique_for_overwrite<char[]>(size);
    Utf8Check check;
    for (;;) {
        const std::size_t got = again->read(window.get(), size);
        if (got == 0 || check.feed({window.get(), got})) break;
    }
    return check.wellFormed() ? Coding::Utf8 : Coding::Cp437;
}

}  // namespace vantrell::model
