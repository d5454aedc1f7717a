#include "model/web_view.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "model/cp437.hpp"
#include "model/key_decoder.hpp"
#include "model/program_title.hpp"
#include "model/trim.hpp"
#include "model/utf8_cp437.hpp"

namespace vantrell::model::web {

namespace {

// Where the status bar keeps its fields on row 24: the name from column 2,
// at most 40 wide; the title after it, centred, or one blank after a name
// that reaches the centre; the speed from column 60; the minutes in columns
// 76 to 80.
constexpr int kStatusRow = 24;
constexpr int kNameColumn = 2;
constexpr int kNameWidth = 40;
constexpr int kSpeedColumn = 60;
constexpr int kMinutesColumn = 76;

std::string rowText(const PcScreen& screen, int row, int from, int to) {
    std::string out;
    for (int column = from; column <= to; ++column) {
        appendUtf8(out, cp437ToUnicode(screen.at(row, column).ch));
    }
    return out;
}

// The name's own field: the columns before the title. The title is the
// last one in the row before the speed, since a name may hold the same
// words; with no title there (a bar of another door), the whole field.
std::string nameField(const PcScreen& screen) {
    std::string cells;
    for (int column = kNameColumn; column < kSpeedColumn; ++column) {
        cells += static_cast<char>(screen.at(kStatusRow, column).ch);
    }
    std::size_t end = static_cast<std::size_t>(kNameWidth);
    if (const std::size_t title = cells.rfind(kProgramTitle); title != std::string::npos) {
        const bool afterBlank = title == 0 || cells[title - 1] == ' ';
        if (afterBlank) end = std::min(end, title);
    }
    std::string name;
    for (std::size_t i = 0; i < end; ++i) appendUtf8(name, cp437ToUnicode(static_cast<unsigned char>(cells[i])));
    return name;
}

// Each code page 437 byte's glyph as it stands inside a JSON string: its
// UTF-8 form, escaped as jsonString escapes it.
constexpr auto kCellCount = static_cast<std::size_t>(PcScreen::kRows * PcScreen::kColumns);

struct GlyphTable {
    static constexpr std::size_t kWidest = 6;  // "\u003c"
    char bytes[256][kWidest];
    std::uint8_t size[256];
};

const GlyphTable& glyphTable() {
    static const GlyphTable table = [] {
        GlyphTable made{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            std::string glyph;
            appendUtf8(glyph, cp437ToUnicode(static_cast<std::uint8_t>(byte)));
            const std::string quoted = jsonString(glyph);
            const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
            std::memcpy(made.bytes[byte], inner.data(), inner.size());
            made.size[byte] = static_cast<std::uint8_t>(inner.size());
        }
        return made;
    }();
    return table;
}

}  // namespace

StatusFields statusFieldsOf(const PcScreen& screen) {
    const std::string name = nameField(screen);
    return {std::string(trimBlanks(name)), std::string(trimBlanks(rowText(screen, kStatusRow, kMinutesColumn, 80)))};
}

std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could count as
        // below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == '<') {
            // '<' escaped too, so that no text of a screen can close a script.
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string nodeJson(std::size_t index, std::string_view name, const PcScreen* screen, bool attributes) {
    std::string out = "{\"index\":" + std::to_string(index) + ",\"name\":" + jsonString(name);
    if (!screen) return out + ",\"idle\":true}";
    const StatusFields status = statusFieldsOf(*screen);
    out += ",\"idle\":false,\"caller\":" + jsonString(status.caller) + ",\"minutes\":" + jsonString(status.minutes);
    out += ",\"row\":" + std::to_string(screen->cursorRow()) + ",\"col\":" + std::to_string(screen->cursorColumn());
    out += ",\"cursor\":" + std::string(screen->cursorVisible() ? "true" : "false");
    // A busy node's screen is made into JSON many times a second: each byte
    // through a table, the whole into one buffer.
    const std::string chars = screen->charPlane();
    const std::string colours = attributes ? screen->attributePlane() : std::string();
    const GlyphTable& glyphs = glyphTable();
    static constexpr char kHex[] = "0123456789abcdef";
    // Made in a buffer of the largest size it can take, then copied once:
    // a string that large would be cleared before it is written.
    constexpr std::size_t kLongest = kCellCount * GlyphTable::kWidest + kCellCount * 2 + 32;
    thread_local char made[kLongest];
    char* at = made;
    const auto put = [&at](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    };
    put(",\"text\":\"");
    for (const char c : chars) {
        const auto byte = static_cast<unsigned char>(c);
        std::memcpy(at, glyphs.bytes[byte], GlyphTable::kWidest);
        at += glyphs.size[byte];
    }
    if (attributes) {
        put("\",\"attrs\":\"");
        for (const char c : colours) {
            const auto byte = static_cast<unsigned char>(c);
            *at++ = kHex[byte >> 4];
            *at++ = kHex[byte & 15];
        }
    }
    put("\"}");
    out.append(made, static_cast<std::size_t>(at - made));
    return out;
}

std::vector<PcKey> keysFromPage(std::string_view typed) {
    KeyDecoder decoder;
    decoder.feed(typed, 0);
    std::vector<PcKey> keys;
    // Read as if long after the last byte: nothing more of this list comes.
    for (PcKey& key : decoder.take(std::numeric_limits<std::int32_t>::max())) {
        // Any Alt-D, whatever else is held: a page has no terminal for a shell.
        const bool altD = key.scan == scan::kD && (key.shift & shift::kAlt) != 0;
        if (!altD) keys.push_back(std::move(key));
    }
    return keys;
}

bool sameSecret(std::string_view given, std::string_view secret) {
    // An empty secret matches nothing, not even an empty input.
    if (given.size() != secret.size() || secret.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // Differing bits pile up with no early exit, which keeps the time independent of where the
        // first mismatch is.
        difference = static_cast<unsigned char>(difference | (given[i] ^ secret[i]));
    }
    return difference == 0;
}

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
    // The last colon splits, so "[::1]:8080" gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    // Refusing an empty host here also makes host.front() below valid.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    // Five digits at most keep the number within 99999, so the sum cannot overflow before the
    // range check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return std::nullopt;
    return ListenAddress{std::string(host), number};
}

bool isLoopback(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.x.y.z written out in full: four numbers, the first 127.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    int digits = 0;
    for (const char c : host) {
        if (c == '.') {
            // An empty number, as in "127..0.1", is refused.
            if (digits == 0) return false;
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    // The last number has no dot after it, so it is checked here: "127.0.0." fails.
    return dots == 3 && digits > 0;
}

}  // namespace vantrell::model::web
