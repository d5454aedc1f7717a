/*
 * Packs console messages into bytes and unpacks them again. A sender builds a payload with one of
 * the encode functions and wraps it with encodeFrame; the receiver feeds raw reads to a
 * FrameReader, takes whole frames from it and hands each payload to the matching decoder. The
 * reader judges only type and length, so the decoders check the contents and report a bad payload
 * by their return value instead of throwing.
 */
#include "model/console_protocol.hpp"

#include <stdexcept>

namespace vantrell::model::console {

namespace {

// The enum has a fixed underlying type, so casting any byte to it is well defined. A new FrameType
// must be listed here too, or the reader breaks on its first frame.
bool knownType(std::uint8_t byte) {
    switch (static_cast<FrameType>(byte)) {
        case FrameType::Hello:
        case FrameType::Welcome:
        case FrameType::Refused:
        case FrameType::Screen:
        case FrameType::Bell:
        case FrameType::Key:
        case FrameType::ShellRequest:
        case FrameType::ShellDone:
        case FrameType::End:
        case FrameType::Ask: return true;
    }
    return false;
}

// Keeps only the low 16 bits: 4003 (0x0FA3) goes out as A3 0F.
void appendU16(std::string& out, std::size_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// The caller must have checked that at + 1 is inside `bytes`. Going through uint8_t stops a signed
// char such as 0xA3 from sign-extending over the high byte.
std::uint16_t readU16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
}

std::optional<std::uint16_t> decodeLoneU16(std::string_view payload) {
    if (payload.size() != 2) return std::nullopt;
    return readU16(payload, 0);
}

constexpr auto kCells = static_cast<std::size_t>(PcScreen::kRows * PcScreen::kColumns);

}  // namespace

std::string encodeFrame(FrameType type, std::string_view payload) {
    // The same limit that next() applies, so no frame made here breaks the peer's reader by its
    // length.
    if (payload.size() > kMaxPayload) throw std::length_error("console frame payload too long");
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    out += static_cast<char>(type);
    appendU16(out, payload.size());
    out += payload;
    return out;
}

void FrameReader::feed(std::string_view bytes) {
    if (broken_) return;
    // Taken frames are dropped before the buffer grows, so it never holds
    // much more than one frame and one read.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_ += bytes;
}

std::optional<Frame> FrameReader::next() {
    if (broken_) return std::nullopt;
    const std::string_view waiting = std::string_view(buffer_).substr(start_);
    if (waiting.empty()) return std::nullopt;
    const auto type = static_cast<std::uint8_t>(waiting[0]);
    // Judged before the header is whole, so a wrong stream is noticed at its first byte.
    if (!knownType(type)) {
        broken_ = true;
        return std::nullopt;
    }
    if (waiting.size() < kHeaderSize) return std::nullopt;
    const std::size_t length = readU16(waiting, 1);
    // Checked before waiting for the payload; a u16 could otherwise make the reader collect up to
    // 65535 bytes.
    if (length > kMaxPayload) {
        broken_ = true;
        return std::nullopt;
    }
    if (waiting.size() < kHeaderSize + length) return std::nullopt;
    Frame frame{static_cast<FrameType>(type), std::string(waiting.substr(kHeaderSize, length))};
    // Only the offset moves, so several frames from one read are taken without shifting the buffer
    // each time.
    start_ += kHeaderSize + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return frame;
}

std::string encodeHello(std::uint16_t version) {
    std::string out(kMagic);
    appendU16(out, version);
    return out;
}

std::optional<std::uint16_t> decodeHello(std::string_view payload) {
    // The size must match exactly: 16 bytes of magic and 2 of version. Which versions are
    // acceptable is left to the caller.
    if (payload.size() != kMagic.size() + 2 || !payload.starts_with(kMagic)) return std::nullopt;
    return readU16(payload, kMagic.size());
}

std::string encodeWelcome(std::uint16_t version) {
    std::string out;
    appendU16(out, version);
    return out;
}

std::optional<std::uint16_t> decodeWelcome(std::string_view payload) { return decodeLoneU16(payload); }

std::string encodeScreen(const PcScreen& screen) {
    std::string out;
    out.reserve(kScreenPayloadSize);
    out += screen.charPlane();
    out += screen.attributePlane();
    out += static_cast<char>(screen.cursorRow());
    out += static_cast<char>(screen.cursorColumn());
    out += static_cast<char>(screen.cursorVisible() ? 1 : 0);
    return out;
}

bool decodeScreen(std::string_view payload, PcScreen& into) {
    if (payload.size() != kScreenPayloadSize) return false;
    const int row = static_cast<std::uint8_t>(payload[2 * kCells]);
    const int column = static_cast<std::uint8_t>(payload[2 * kCells + 1]);
    const auto visible = static_cast<std::uint8_t>(payload[2 * kCells + 2]);
    // Rows and columns count from 1, and a column one past the last is accepted. All checks come
    // before assignCells, which keeps `into` untouched on failure.
    if (row < 1 || row > PcScreen::kRows || column < 1 || column > PcScreen::kColumns + 1 || visible > 1) {
        return false;
    }
    into.assignCells(payload.substr(0, kCells), payload.substr(kCells, kCells), row, column, visible == 1);
    return true;
}

std::string encodeAsk(std::uint16_t millis) {
    std::string out;
    appendU16(out, millis);
    return out;
}

std::optional<std::uint16_t> decodeAsk(std::string_view payload) { return decodeLoneU16(payload); }

std::string encodeKey(const PcKey& key) {
    std::string out;
    out += static_cast<char>(key.scan);
    out += static_cast<char>(key.shift);
    out += key.text;
    return out;
}

std::optional<PcKey> decodeKey(std::string_view payload) {
    if (payload.size() != 3 && payload.size() != 4) return std::nullopt;
    const std::string_view text = payload.substr(2);
    // A NUL only introduces a two-byte text, so it cannot stand alone.
    if (text.size() == 1 && text[0] == '\0') return std::nullopt;
    if (text.size() == 2 && text[0] != '\0') return std::nullopt;
    return PcKey{std::string(text), static_cast<std::uint8_t>(payload[0]), static_cast<std::uint8_t>(payload[1])};
}

}  // namespace vantrell::model::console
