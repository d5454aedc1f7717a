#include "runtime/utf8_caller_line.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "model/cp437.hpp"
#include "model/utf8_cp437.hpp"

namespace vantrell::runtime {

namespace {

// The UTF-8 of one byte of the code page's upper half.
struct Encoded {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
};

Encoded encode(char32_t c) {
    std::string text;
    model::appendUtf8(text, c);
    Encoded e;
    e.size = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), e.bytes.begin());
    return e;
}

// Built once, on first use: the code page's table lives in another file,
// so it is not read while statics are still being set up.
const std::array<Encoded, 128>& upperHalf() {
    static const std::array<Encoded, 128> table = [] {
        std::array<Encoded, 128> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = encode(model::cp437ToUnicode(static_cast<std::uint8_t>(128 + i)));
        return t;
    }();
    return table;
}

// Where the first byte above 127 at or after `from` is (bytes.size() when
// there is none), eight bytes at a time.
std::size_t asciiRun(std::string_view bytes, std::size_t from) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = from;
    for (; i + sizeof(std::uint64_t) <= bytes.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (word & kHighBits) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

class Utf8CallerLine : public SerialPort, private LineExtras {
public:
    explicit Utf8CallerLine(std::unique_ptr<SerialPort> line) : line_(std::move(line)) { offerExtras(*this); }

    std::size_t trySend(std::string_view bytes) override {
        if (!sendTail() || bytes.empty()) return 0;
        // Most of what a door sends is ASCII: it goes out whole, without a copy.
        std::size_t firstHigh = asciiRun(bytes, 0);
        if (firstHigh == bytes.size()) return line_->trySend(bytes);
        // After a line took only part of a send, about what it took is
        // encoded next: the rest would only be encoded again.
        bytes = bytes.substr(0, runLimit_);
        firstHigh = std::min(firstHigh, bytes.size());
        const auto& upper = upperHalf();
        encoded_.clear();
        encoded_.reserve(bytes.size() + bytes.size() / 2);
        // Runs of ASCII are appended as blocks; only the bytes above 127 are
        // looked up one at a time.
        std::size_t at = 0;
        while (at < bytes.size()) {
            encoded_.append(bytes.data() + at, firstHigh - at);
            at = firstHigh;
            while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x80) {
                const Encoded& e = upper[static_cast<unsigned char>(bytes[at]) - 0x80u];
                encoded_.append(e.bytes.data(), e.size);
                ++at;
            }
            firstHigh = asciiRun(bytes, at);
        }
        const std::size_t written = line_->trySend(encoded_);
        if (written >= encoded_.size()) {
            runLimit_ = kWholeRun;
            return bytes.size();
        }
        runLimit_ = std::max(kLeastRun, 2 * written);
        // Back from what went out to how many of the door's bytes that is:
        // the line took part, so only the front it took is walked.
        std::size_t taken = 0;
        std::size_t done = 0;
        while (done < written) {
            const auto c = static_cast<unsigned char>(bytes[taken]);
            const std::size_t width = c < 0x80 ? 1 : upper[c - 0x80u].size;
            if (done + width > written) {
                // Cut inside a character: the rest is held, and the character
                // counts as sent so the door does not send it again.
                tailSize_ = done + width - written;
                std::copy_n(encoded_.data() + written, tailSize_, tail_.data());
                tailStart_ = 0;
            }
            done += width;
            ++taken;
        }
        return taken;
    }

    std::size_t bytesWaiting() override {
        // Below the gate what the line holds is decoded; above it a flooding
        // caller is left to the line below, as without this line.
        if (received_.size() - head_ < kReadGate) {
            const std::size_t count = line_->bytesWaiting();
            for (std::size_t i = 0; i < count; ++i) decode(line_->takeByte());
        }
        return received_.size() - head_;
    }

    std::uint8_t takeByte() override {
        if (head_ == received_.size() && !byteReady()) return 0;
        const auto byte = static_cast<std::uint8_t>(received_[head_++]);
        if (head_ == received_.size()) {
            received_.clear();
            head_ = 0;
        }
        return byte;
    }

    // One byte of a character is not yet a byte for the door: the line is
    // asked on until a whole one is decoded or it has nothing more.
    bool byteReady() override {
        while (head_ == received_.size() && line_->byteReady()) decode(line_->takeByte());
        return head_ != received_.size();
    }

    std::uint8_t modemStatus() override { return line_->modemStatus(); }
    std::uint8_t modemControl() override { return line_->modemControl(); }
    void setModemControl(std::uint8_t value) override { line_->setModemControl(value); }

    void close() override {
        // The rest of a cut character goes while the line takes it; a line
        // that takes none of it now is not waited for.
        while (tailSize_ != 0) {
            const std::size_t before = tailSize_;
            sendTail();
            if (tailSize_ == before) break;
        }
        tailSize_ = 0;
        line_->close();
    }

    bool closed() const override { return line_->closed(); }
    int inputFd() const override { return line_->inputFd(); }
    int outputFd() const override { return line_->outputFd(); }
    bool hasModemLines() const override { return line_->hasModemLines(); }
    void finish() override { line_->finish(); }

    // The held rest of a character goes first: the line's own bytes must
    // not land inside it.
    void flush() override {
        if (sendTail()) line_->flush();
    }

    bool outputPending() const override { return tailSize_ != 0 || line_->outputPending(); }
    int modemChangeFd() const override { return line_->modemChangeFd(); }
    void takeModemChange() override { line_->takeModemChange(); }
    void waited(short inputEvents) override { line_->waited(inputEvents); }
    int modemRecheckMillis() const override { return line_->modemRecheckMillis(); }

private:
    static constexpr std::size_t kReadGate = 4096;
    static constexpr std::size_t kWholeRun = static_cast<std::size_t>(-1);
    static constexpr std::size_t kLeastRun = 4096;

    // Sends what is held of a cut character; true when nothing is left held.
    bool sendTail() {
        if (tailSize_ == 0) return true;
        const std::size_t sent = line_->trySend(std::string_view(tail_.data() + tailStart_, tailSize_));
        tailStart_ += sent;
        tailSize_ -= sent;
        return tailSize_ == 0;
    }

    void decode(std::uint8_t c) {
        if (owed_ > 0) {
            if (c >= low_ && c <= high_) {
                glyph_ = (glyph_ << 6) | static_cast<char32_t>(c & 0x3F);
                low_ = 0x80;
                high_ = 0xBF;
                if (--owed_ == 0) {
                    const std::uint8_t byte = model::upperCp437ForUnicode(glyph_);
                    received_ += static_cast<char>(byte != 0 ? byte : '?');
                }
                return;
            }
            // The sequence was cut: one '?' for it, and this byte counts on
            // its own (a CR typed after it must still arrive).
            owed_ = 0;
            received_ += '?';
        }
        if (c < 0x80) {
            received_ += static_cast<char>(c);
            return;
        }
        const model::Utf8Lead lead = model::utf8LeadOf(c);
        if (lead.continuations == 0) {
            received_ += '?';
            return;
        }
        owed_ = lead.continuations;
        low_ = lead.low;
        high_ = lead.high;
        glyph_ = static_cast<char32_t>(c & (0x3F >> lead.continuations));
    }

    std::unique_ptr<SerialPort> line_;

    // Output: the reusable encoding of one send, and the rest of a character
    // the line took only part of.
    std::string encoded_;
    std::size_t runLimit_ = kWholeRun;  // door bytes encoded at most in the next send
    std::array<char, 4> tail_{};
    std::size_t tailStart_ = 0;
    std::size_t tailSize_ = 0;

    // Input: decoded bytes from head_ on, and the character being read.
    std::string received_;
    std::size_t head_ = 0;
    int owed_ = 0;  // continuation bytes still to come
    char32_t glyph_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

}  // namespace

std::unique_ptr<SerialPort> utf8CallerLine(std::unique_ptr<SerialPort> line) {
    return std::make_unique<Utf8CallerLine>(std::move(line));
}

}  // namespace vantrell::runtime
