#include "model/dos_lines.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "model/errors.hpp"

namespace vantrell::model {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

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
    for (;;) {
        if (!refill()) {
            ended_ = true;
            return;
        }
        const std::size_t stop = std::min({next(cr_, pos_), next(lf_, pos_), next(eof_, pos_)});
        // The text up to the stop, NUL bytes dropped.
        for (std::size_t from = pos_; from < stop;) {
            const std::size_t nul = std::min(next(nul_, from), stop);
            line.append(window_.get() + from, nul - from);
            from = nul + 1;
        }
        if (stop == filled_) {
            pos_ = filled_;
            continue;
        }
        const char c = window_[stop];
        pos_ = stop + 1;
        if (c == kDosEndOfFile) {
            ended_ = true;
        } else if (c == kCarriageReturn && refill() && window_[pos_] == kLineFeed) {
            ++pos_;
        }
        return;
    }
}

}  // namespace vantrell::model
