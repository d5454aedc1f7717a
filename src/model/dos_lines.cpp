#include "model/dos_lines.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "model/errors.hpp"

namespace vantrell::model {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kNul = '\0';

// The first CR, LF or Ctrl-Z of `text`, npos when none.
std::size_t findLineStop(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kCarriageReturn || c == kLineFeed || c == kDosEndOfFile) return i;
    }
    return std::string_view::npos;
}

void appendWithoutNuls(std::string& line, std::string_view text) {
    for (;;) {
        const std::size_t nul = text.find(kNul);
        line.append(text.substr(0, nul));
        if (nul == std::string_view::npos) return;
        text.remove_prefix(nul + 1);
    }
}

}  // namespace

DosLineReader::DosLineReader(std::unique_ptr<ByteSource> source, std::size_t windowBytes)
    : source_(std::move(source)), windowBytes_(std::max<std::size_t>(windowBytes, 1)) {}

bool DosLineReader::refill() {
    if (pos_ < filled_) return true;
    if (window_.size() != windowBytes_) window_.resize(windowBytes_);
    filled_ = source_->read(window_.data(), windowBytes_);
    pos_ = 0;
    return filled_ > 0;
}

// A file of only NUL bytes still has characters left, so it reads as one
// empty line: atEnd() looks at the bytes, not at what survives dropping.
bool DosLineReader::atEnd() {
    if (!ended_ && !refill()) ended_ = true;
    if (!ended_ && window_[pos_] == kDosEndOfFile) ended_ = true;
    return ended_;
}

std::string DosLineReader::readLine() {
    if (atEnd()) throw RunTimeError{kInputPastEnd};
    std::string line;
    for (;;) {
        if (!refill()) {
            ended_ = true;
            return line;
        }
        const std::string_view rest(window_.data() + pos_, filled_ - pos_);
        const std::size_t stop = findLineStop(rest);
        appendWithoutNuls(line, rest.substr(0, stop));
        if (stop == std::string_view::npos) {
            pos_ = filled_;
            continue;
        }
        pos_ += stop + 1;
        if (rest[stop] == kDosEndOfFile) {
            ended_ = true;
        } else if (rest[stop] == kCarriageReturn && refill() && window_[pos_] == kLineFeed) {
            ++pos_;
        }
        return line;
    }
}

}  // namespace vantrell::model
