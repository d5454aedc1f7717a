#include "model/dos_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "model/errors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrell::model {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// How many bytes from the start come before the first one above 127 (n when
// none does): sixteen at a time where the machine has the vector form.
std::size_t firstHighByte(const char* bytes, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

// How many bytes from the start are characters to copy as they are: up to
// the first control byte (below 32) or, unless `kHighBytes`, the first byte
// above 127; n when there is none. Thirty-two at a time where the machine has
// the vector form: a line is most often shorter than three such blocks.
template <bool kHighBytes>
std::size_t firstNotCharacter(const char* bytes, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto stops = [](const char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Signed, every byte above 127 is below 32 as well.
        if constexpr (kHighBytes) {
            return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(31)), block));
        } else {
            return _mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(32)));
        }
    };
    for (; i + 32 <= n; i += 32) {
        const auto found = static_cast<unsigned>(stops(bytes + i)) | static_cast<unsigned>(stops(bytes + i + 16)) << 16;
        if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
    }
    for (; i + 16 <= n; i += 16) {
        const auto found = static_cast<unsigned>(stops(bytes + i));
        if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 32 || (c >= 0x80 && !kHighBytes)) return i;
    }
    return n;
}

// takeWholeLines over the window's bytes from `at` up to `filled`; `at`
// ends after the last line taken.
template <bool kHighBytes>
std::size_t wholeLinesFrom(const char* window, std::size_t filled, std::size_t& at, std::span<WholeLine> lines,
                           std::size_t extra, std::size_t budget, std::string_view leftBytes) {
    const char* const end = window + filled;
    const char* next = window + at;
    std::size_t taken = 0;
    std::size_t used = 0;
    while (taken < lines.size() && next < end) {
        // One scan finds the line's end and whatever else the line holds
        // that a plain copy would not show as it is.
        const char* const start = next;
        const char* stop = start;
        bool plain = true;
        for (;;) {
            stop += firstNotCharacter<kHighBytes>(stop, static_cast<std::size_t>(end - stop));
            if (stop >= end) return taken;
            const char c = *stop;
            if (c == kCarriageReturn || c == kLineFeed) break;
            if (c == '\0' || c == kDosEndOfFile || static_cast<unsigned char>(c) >= 0x80) return taken;
            plain = false;
            ++stop;
        }
        const char* after = stop + 1;
        if (*stop == kCarriageReturn) {
            if (after >= end) return taken;
            if (*after == kLineFeed) ++after;
        }
        const auto length = static_cast<std::size_t>(stop - start);
        if (!leftBytes.empty() && std::string_view(start, length).find_first_of(leftBytes) != std::string_view::npos) {
            return taken;
        }
        used += length + extra;
        if (used > budget) return taken;
        lines[taken++] = WholeLine{std::string_view(start, length), plain};
        next = after;
        at = static_cast<std::size_t>(after - window);
    }
    return taken;
}

// The first byte at or after `from` that is not NUL (`end` when none is).
// A run of NULs (a file's zeroed blocks) is passed over 64 bytes at a time,
// each block tested as eight words at once, not byte by byte.
const char* skipNuls(const char* from, const char* end) {
    constexpr std::size_t kBlock = 64;
    while (static_cast<std::size_t>(end - from) >= kBlock) {
        std::uint64_t any = 0;
        for (std::size_t at = 0; at < kBlock; at += sizeof any) {
            std::uint64_t word;
            std::memcpy(&word, from + at, sizeof word);
            any |= word;
        }
        if (any != 0) break;
        from += kBlock;
    }
    while (from != end && *from == '\0') ++from;
    return from;
}

}  // namespace

DosLineReader::DosLineReader(std::unique_ptr<ByteSource> source, std::size_t windowBytes)
    : source_(std::move(source)), windowBytes_(std::max<std::size_t>(windowBytes, 1)) {}

bool DosLineReader::refill() {
    if (pos_ < filled_) return true;
    // Not filled with zeros first: a small file touches only what it reads.
    if (!window_) window_ = std::make_unique_for_overwrite<char[]>(windowBytes_);
    filled_ = source_->read(window_.get(), windowBytes_);
    pos_ = 0;
    for (NextStop* stop : {&cr_, &lf_, &nul_}) stop->at = kUnknown;
    return filled_ > 0;
}

// A file of only NUL bytes still has characters left, so it reads as one
// empty line: atEnd() looks at the bytes, not at what survives dropping.
bool DosLineReader::atEnd() {
    if (!ended_ && !refill()) ended_ = true;
    if (!ended_ && window_[pos_] == kDosEndOfFile) ended_ = true;
    return ended_;
}

std::size_t DosLineReader::firstIn(char c, std::size_t from, std::size_t to) const {
    const void* hit = std::memchr(window_.get() + from, c, to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - window_.get()) : to;
}

std::size_t DosLineReader::next(NextStop& stop, std::size_t from) const {
    if (stop.at == kUnknown || stop.at < from) {
        const void* hit = std::memchr(window_.get() + from, stop.c, filled_ - from);
        stop.at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - window_.get()) : filled_;
    }
    return stop.at;
}

std::string DosLineReader::readLine() {
    std::string line;
    readLine(line);
    return line;
}

void DosLineReader::readLine(std::string& line) {
    if (atEnd()) throw RunTimeError{kInputPastEnd};
    line.clear();
    inLine_ = true;
    while (!appendPiece(line)) {}
}

void DosLineReader::readLine(std::string& line, std::size_t mostBytes) {
    if (atEnd()) throw RunTimeError{kInputPastEnd};
    line.clear();
    inLine_ = true;
    for (;;) {
        std::string_view piece;
        const bool lineEnds = takePiece(piece);
        line.append(piece.substr(0, mostBytes - line.size()));
        if (lineEnds) return;
    }
}

bool DosLineReader::readPiece(std::string_view& piece) {
    if (!inLine_) {
        if (atEnd()) throw RunTimeError{kInputPastEnd};
        inLine_ = true;
    }
    return takePiece(piece);
}

std::size_t DosLineReader::takeWholeLines(std::span<WholeLine> lines, std::size_t extra, std::size_t budget,
                                          bool highBytes, std::string_view leftBytes) {
    if (inLine_ || ended_) return 0;
    const char* const window = window_.get();
    std::size_t at = pos_;
    const std::size_t taken = highBytes ? wholeLinesFrom<true>(window, filled_, at, lines, extra, budget, leftBytes)
                                        : wholeLinesFrom<false>(window, filled_, at, lines, extra, budget, leftBytes);
    pos_ = at;
    return taken;
}

bool DosLineReader::appendPiece(std::string& text) {
    std::string_view piece;
    const bool lineEnds = takePiece(piece);
    text.append(piece);
    return lineEnds;
}

bool DosLineReader::takePiece(std::string_view& piece) {
    if (!refill()) {
        ended_ = true;
        inLine_ = false;
        piece = {};
        pieceHasHighByte_ = false;
        return true;
    }
    // A Ctrl-Z or a NUL matters only before the line's end: they are looked
    // for there alone, not to the window's end for each new window.
    const std::size_t stop = firstIn(kDosEndOfFile, pos_, std::min(next(cr_, pos_), next(lf_, pos_)));
    // Over the piece only: a text shown a window piece at a time must not be
    // scanned to the window's end for every piece.
    pieceHasHighByte_ = firstHighByte(window_.get() + pos_, stop - pos_) < stop - pos_;
    if (firstIn('\0', pos_, stop) >= stop) {
        piece = std::string_view(window_.get() + pos_, stop - pos_);
    } else {
        // The text up to the stop, NUL bytes dropped: a run of them (a sparse
        // file) is passed over in one scan, not a search per byte.
        scratch_.clear();
        for (std::size_t from = pos_; from < stop;) {
            if (window_[from] == '\0') {
                from = static_cast<std::size_t>(skipNuls(window_.get() + from, window_.get() + stop) - window_.get());
                continue;
            }
            const std::size_t nul = std::min(next(nul_, from), stop);
            scratch_.append(window_.get() + from, nul - from);
            from = nul;
        }
        piece = scratch_;
    }
    if (stop == filled_) {
        pos_ = filled_;
        return false;
    }
    const char c = window_[stop];
    pos_ = stop + 1;
    inLine_ = false;
    if (c == kDosEndOfFile) {
        ended_ = true;
    } else if (c == kCarriageReturn) {
        // Looking for the LF after a CR at the window's end reads the next
        // window over the piece's bytes: the piece is kept apart first.
        if (pos_ == filled_ && piece.data() != scratch_.data()) {
            scratch_.assign(piece);
            piece = scratch_;
        }
        if (refill() && window_[pos_] == kLineFeed) ++pos_;
    }
    return true;
}

}  // namespace vantrell::model
