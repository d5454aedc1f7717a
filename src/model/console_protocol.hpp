#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/pc_key.hpp"
#include "model/pc_screen.hpp"

// What a door and a sysop's console say to each other over vantrell.sock.
// Every message is a frame: one type byte, a payload length (u16, little
// endian, at most kMaxPayload), then the payload. Frames are taken only when
// whole, so a partial read never reaches the screen.
namespace vantrell::model::console {

// Version 1 is `vantrell CONSOLE`'s: every change of the screen is sent.
// Version 2 is a console that says how often it wants the screen (Ask), as
// a page server does that watches many doors and shows each only so often.
// A door speaks both and welcomes a console in the version it said.
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint16_t kAskingVersion = 2;
inline constexpr std::string_view kMagic = "VANTRELL-CONSOLE";
inline constexpr std::size_t kMaxPayload = 8192;
inline constexpr std::size_t kHeaderSize = 3;

enum class FrameType : std::uint8_t {
    Hello = 'H',         // console -> door, first frame: kMagic then the version, u16 LE
    Welcome = 'W',       // door -> console: the version it speaks, u16 LE; a Screen follows at once
    Refused = 'R',       // door -> console: a one-line reason in plain text; the door then closes
    Screen = 'S',        // door -> console: the whole local screen
    Bell = 'B',          // door -> console: ring the bell, empty payload
    Key = 'K',           // console -> door: one PcKey: scan, shift, then the key's text (1 or 2 bytes)
    ShellRequest = 'X',  // door -> console: run the sysop's shell on your terminal now (Alt-D)
    ShellDone = 'x',     // console -> door: that shell has ended
    End = 'E',           // door -> console: the run is over; the door closes after it
    Ask = 'A',           // console -> door (version 2): the least milliseconds between screens, u16 LE; 0: none
};

struct Frame {
    FrameType type;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// A whole frame. A payload over kMaxPayload is a fault of the caller:
// std::length_error.
std::string encodeFrame(FrameType type, std::string_view payload = {});

// Incremental: feed() whatever a read gave, then next() until it gives
// nothing. Once a frame of an unknown type or an over-long length has been
// seen the stream cannot be resynchronised: the reader stays broken and gives
// no more frames, and the peer should be closed.
class FrameReader {
public:
    void feed(std::string_view bytes);
    std::optional<Frame> next();
    bool broken() const { return broken_; }
    // Bytes fed and not yet taken as frames.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

std::string encodeHello(std::uint16_t version = kVersion);
std::optional<std::uint16_t> decodeHello(std::string_view payload);  // nullopt: not our magic
std::string encodeWelcome(std::uint16_t version = kVersion);
std::optional<std::uint16_t> decodeWelcome(std::string_view payload);

// 2000 character bytes, 2000 attribute bytes, cursor row, cursor column,
// cursor visible (0/1): 4003 bytes.
inline constexpr std::size_t kScreenPayloadSize =
    2 * static_cast<std::size_t>(PcScreen::kRows * PcScreen::kColumns) + 3;
std::string encodeScreen(const PcScreen& screen);
// False, with `into` untouched, for the wrong size or a cursor out of range.
bool decodeScreen(std::string_view payload, PcScreen& into);

std::string encodeAsk(std::uint16_t millis);
std::optional<std::uint16_t> decodeAsk(std::string_view payload);

std::string encodeKey(const PcKey& key);
// nullopt unless the text is one byte other than NUL, or NUL and one byte.
std::optional<PcKey> decodeKey(std::string_view payload);

}  // namespace vantrell::model::console
