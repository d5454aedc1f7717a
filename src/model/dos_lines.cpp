#include "model/dos_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "model/errors.hpp"

namespace vantrell::model {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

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
    for (NextStop* stop : {&cr_, &lf_, &eof_, &nul_}) stop->at = kUnknown;
    return filled_ > 0;
}

// A file of only NUL bytes still has characters left, so it reads as one
// empty line: atEnd() looks at the bytes, not at what survives dropping.
bool DosLineReader::atEnd() {
    if (!ended_ && !refill()) ended_ = true;
    if (!ended_ && window_[pos_] == kDosEndOfFile) ended_ = true;
    return ended_;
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

bool DosLineReader::readPiece(std::string& piece) {
    if (!inLine_) {
        if (atEnd()) throw RunTimeError{kInputPastEnd};
        inLine_ = true;
    }
    piece.clear();
    return appendPiece(piece);
}

bool DosLineReader::appendPiece(std::string& text) {
    if (!refill()) {
        ended_ = true;
        inLine_ = false;
        return true;
    }
    const std::size_t stop = std::min({next(cr_, pos_), next(lf_, pos_), next(eof_, pos_)});
    // The text up to the stop, NUL bytes dropped: a run of them (a sparse
    // file) is passed over in one scan, not a search per byte.
    for (std::size_t from = pos_; from < stop;) {
        if (window_[from] == '\0') {
            from = static_cast<std::size_t>(skipNuls(window_.get() + from, window_.get() + stop) - window_.get());
            continue;
        }
        const std::size_t nul = std::min(next(nul_, from), stop);
        text.append(window_.get() + from, nul - from);
        from = nul;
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
    } else if (c == kCarriageReturn && refill() && window_[pos_] == kLineFeed) {
        ++pos_;
    }
    return true;
}

}  // namespace vantrell::model
