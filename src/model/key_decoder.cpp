#include "model/key_decoder.hpp"

#include "model/cp437.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrell::model {
namespace {

using Bits = std::uint8_t;
constexpr Bits kShiftBits = shift::kLeftShift | shift::kRightShift;
constexpr char kEsc = '\x1b';

// Sequences longer than this without their final byte are not a key; they
// are dropped rather than held (and kept growing) forever.
constexpr std::size_t kMaxSequenceLength = 32;

// ---------------------------------------------------------------------------
// PC key texts.

// The second byte of an extended key's text in each shift state. The PC
// keyboard handler looks at Alt first, then Ctrl, then Shift.
struct ExtendedTexts {
    std::uint8_t scan, plain, shifted, ctrl, alt;
};

constexpr ExtendedTexts kExtendedTexts[] = {
    {59, 59, 84, 94, 104},     // F1
    {60, 60, 85, 95, 105},     // F2
    {61, 61, 86, 96, 106},     // F3
    {62, 62, 87, 97, 107},     // F4
    {63, 63, 88, 98, 108},     // F5
    {64, 64, 89, 99, 109},     // F6
    {65, 65, 90, 100, 110},    // F7
    {66, 66, 91, 101, 111},    // F8
    {67, 67, 92, 102, 112},    // F9
    {68, 68, 93, 103, 113},    // F10
    {87, 133, 135, 137, 139},  // F11
    {88, 134, 136, 138, 140},  // F12
    {71, 71, 71, 119, 151},    // Home
    {72, 72, 72, 141, 152},    // Up
    {73, 73, 73, 132, 153},    // PgUp
    {75, 75, 75, 115, 155},    // Left
    {77, 77, 77, 116, 157},    // Right
    {79, 79, 79, 117, 159},    // End
    {80, 80, 80, 145, 160},    // Down
    {81, 81, 81, 118, 161},    // PgDn
    {82, 82, 82, 146, 162},    // Ins
    {83, 83, 83, 147, 163},    // Del
    {15, 15, 15, 148, 165},    // Tab, as the extended key Shift-Tab
};

const ExtendedTexts* findExtendedTexts(std::uint8_t scan) {
    for (const auto& texts : kExtendedTexts) {
        if (texts.scan == scan) return &texts;
    }
    return nullptr;
}

std::string extendedKeyText(std::uint8_t code) { return std::string{'\0', static_cast<char>(code)}; }

std::string extendedKeyText(const ExtendedTexts& texts, Bits bits) {
    if (bits & shift::kAlt) return extendedKeyText(texts.alt);
    if (bits & shift::kCtrl) return extendedKeyText(texts.ctrl);
    if (bits & kShiftBits) return extendedKeyText(texts.shifted);
    return extendedKeyText(texts.plain);
}

// ---------------------------------------------------------------------------
// Ordinary keys: the US layout, so each character carries its key's scan code.

struct KeyRow {
    std::string_view plain, shifted;
    std::uint8_t firstScan;
};

constexpr KeyRow kKeyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 2},
    {"qwertyuiop[]", "QWERTYUIOP{}", 16},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
};

constexpr std::uint8_t kSpaceScan = 57;
constexpr std::uint8_t kBackspaceScan = 14;
constexpr std::uint8_t kTabScan = 15;
constexpr std::uint8_t kEnterScan = 28;
constexpr std::uint8_t kEscScan = 1;

struct CharacterKey {
    std::uint8_t scan;
    bool shifted;
};

std::optional<CharacterKey> findCharacterKey(char c) {
    if (c == ' ') return CharacterKey{kSpaceScan, false};
    for (const auto& row : kKeyRows) {
        if (auto at = row.plain.find(c); at != std::string_view::npos) {
            return CharacterKey{static_cast<std::uint8_t>(row.firstScan + at), false};
        }
        if (auto at = row.shifted.find(c); at != std::string_view::npos) {
            return CharacterKey{static_cast<std::uint8_t>(row.firstScan + at), true};
        }
    }
    return std::nullopt;
}

std::uint8_t scanOf(char c) {
    auto key = findCharacterKey(c);
    return key ? key->scan : 0;
}

PcKey escKey() { return PcKey{std::string(1, kEsc), kEscScan, 0}; }

// The key a single byte below 128 gives, or nothing for a byte no key sends.
std::optional<PcKey> ordinaryKey(std::uint8_t byte) {
    switch (byte) {
        case 0:
            // NUL arrives from Ctrl-Space and from line padding, never as a
            // key a door reads.
            return std::nullopt;
        case 8:
        case 127:  // a terminal's Backspace key; the PC's gives 8
            return PcKey{"\b", kBackspaceScan, 0};
        case 9: return PcKey{"\t", kTabScan, 0};
        case 13: return PcKey{"\r", kEnterScan, 0};
        case 27: return escKey();
        case 28: return PcKey{"\x1c", scanOf('\\'), shift::kCtrl};
        case 29: return PcKey{"\x1d", scanOf(']'), shift::kCtrl};
        case 30: return PcKey{"\x1e", scanOf('6'), shift::kCtrl};
        case 31: return PcKey{"\x1f", scanOf('-'), shift::kCtrl};
        default: break;
    }
    const char c = static_cast<char>(byte);
    if (byte < 32) {
        return PcKey{std::string(1, c), scanOf(static_cast<char>('a' + byte - 1)), shift::kCtrl};
    }
    auto key = findCharacterKey(c);
    if (!key) return PcKey{std::string(1, c), 0, 0};
    return PcKey{std::string(1, c), key->scan, key->shifted ? shift::kLeftShift : Bits{0}};
}

// Alt with a typed key (ESC then the byte): the PC gives extended texts.
std::optional<PcKey> altKey(std::uint8_t byte) {
    switch (byte) {
        case 8:
        case 127: return PcKey{extendedKeyText(kBackspaceScan), kBackspaceScan, shift::kAlt};
        case 9: return PcKey{extendedKeyText(165), kTabScan, shift::kAlt};
        case 13: return PcKey{extendedKeyText(kEnterScan), kEnterScan, shift::kAlt};
        default: break;
    }
    if (byte < 32 || byte > 126) return std::nullopt;
    auto key = findCharacterKey(static_cast<char>(byte));
    if (!key) return std::nullopt;
    const Bits bits = shift::kAlt | (key->shifted ? shift::kLeftShift : Bits{0});
    if (key->scan == kSpaceScan) return PcKey{" ", kSpaceScan, bits};
    // Alt with the top row (1..0, -, =) has codes of its own, 120..131.
    const bool topRow = key->scan >= 2 && key->scan <= 13;
    const std::uint8_t code = topRow ? static_cast<std::uint8_t>(key->scan + 118) : key->scan;
    return PcKey{extendedKeyText(code), key->scan, bits};
}

// The same key pressed with extra modifiers.
PcKey withModifiers(PcKey key, Bits extra) {
    key.shift |= extra;
    const bool extended = key.text.size() == 2 && key.text[0] == '\0';
    if (extended) {
        if (const auto* texts = findExtendedTexts(key.scan)) key.text = extendedKeyText(*texts, key.shift);
    }
    return key;
}

// ---------------------------------------------------------------------------
// Escape sequences, written without their leading ESC. Modified forms
// (xterm's ";m" parameter, rxvt's ^ and @ endings) are looked up by their
// unmodified form.

enum class Gives { ExtendedKey, Character };

struct Sequence {
    std::string_view bytes;
    std::uint8_t scan;
    Bits shift;
    Gives gives = Gives::ExtendedKey;
    char character = 0;
};

constexpr Bits kGrey = shift::kExtended;

// clang-format off
constexpr Sequence kSequences[] = {
    // F1..F4: xterm/tmux SS3, rxvt, Linux console
    {"OP", 59, 0}, {"OQ", 60, 0}, {"OR", 61, 0}, {"OS", 62, 0},
    {"[11~", 59, 0}, {"[12~", 60, 0}, {"[13~", 61, 0}, {"[14~", 62, 0},
    {"[[A", 59, 0}, {"[[B", 60, 0}, {"[[C", 61, 0}, {"[[D", 62, 0}, {"[[E", 63, 0},
    // F5..F12
    {"[15~", 63, 0}, {"[17~", 64, 0}, {"[18~", 65, 0}, {"[19~", 66, 0},
    {"[20~", 67, 0}, {"[21~", 68, 0}, {"[23~", 87, 0}, {"[24~", 88, 0},
    // Grey cursor keys, normal and application cursor mode
    {"[A", 72, kGrey}, {"[B", 80, kGrey}, {"[C", 77, kGrey}, {"[D", 75, kGrey},
    {"OA", 72, kGrey}, {"OB", 80, kGrey}, {"OC", 77, kGrey}, {"OD", 75, kGrey},
    // rxvt's Shift and Ctrl cursor keys
    {"[a", 72, kGrey | shift::kLeftShift}, {"[b", 80, kGrey | shift::kLeftShift},
    {"[c", 77, kGrey | shift::kLeftShift}, {"[d", 75, kGrey | shift::kLeftShift},
    {"Oa", 72, kGrey | shift::kCtrl}, {"Ob", 80, kGrey | shift::kCtrl},
    {"Oc", 77, kGrey | shift::kCtrl}, {"Od", 75, kGrey | shift::kCtrl},
    // Grey editing keys
    {"[H", 71, kGrey}, {"OH", 71, kGrey}, {"[1~", 71, kGrey}, {"[7~", 71, kGrey},
    {"[F", 79, kGrey}, {"OF", 79, kGrey}, {"[4~", 79, kGrey}, {"[8~", 79, kGrey},
    {"[2~", 82, kGrey}, {"[3~", 83, kGrey}, {"[5~", 73, kGrey}, {"[6~", 81, kGrey},
    // Shift-Tab
    {"[Z", 15, shift::kLeftShift},
    // Keypad in application mode: the number-pad keys, so no E0 prefix
    {"Ox", 72, 0}, {"Or", 80, 0}, {"Ot", 75, 0}, {"Ov", 77, 0},
    {"Ow", 71, 0}, {"Oq", 79, 0}, {"Oy", 73, 0}, {"Os", 81, 0},
    {"Op", 82, 0}, {"On", 83, 0},
    {"OM", 28, kGrey, Gives::Character, '\r'},
    {"Oj", 55, 0, Gives::Character, '*'},
    {"Ok", 78, 0, Gives::Character, '+'},
    {"Om", 74, 0, Gives::Character, '-'},
    {"Oo", 53, kGrey, Gives::Character, '/'},
};
// clang-format on

const Sequence* findSequence(std::string_view bytes) {
    for (const auto& sequence : kSequences) {
        if (sequence.bytes == bytes) return &sequence;
    }
    return nullptr;
}

PcKey keyFor(const Sequence& sequence, Bits modifiers) {
    const Bits bits = sequence.shift | modifiers;
    if (sequence.gives == Gives::Character) return PcKey{std::string(1, sequence.character), sequence.scan, bits};
    return PcKey{extendedKeyText(*findExtendedTexts(sequence.scan), bits), sequence.scan, bits};
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Bits xtermModifiers(int parameter) {
    if (parameter < 2 || parameter > 16) return 0;
    const int held = parameter - 1;
    Bits bits = 0;
    if (held & 1) bits |= shift::kLeftShift;
    if (held & (2 | 8)) bits |= shift::kAlt;
    if (held & 4) bits |= shift::kCtrl;
    return bits;
}

// Numeric parameters "a;b;c"; nullopt when the text holds anything else
// (private markers such as '<' or '?' belong to reports, not keys).
std::optional<std::vector<int>> numericParameters(std::string_view text) {
    std::vector<int> values;
    if (text.empty()) return values;
    int value = 0;
    for (char c : text) {
        if (c == ';') {
            values.push_back(value);
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = std::min(value * 10 + (c - '0'), 9999);
        } else {
            return std::nullopt;
        }
    }
    values.push_back(value);
    return values;
}

bool isParameterByte(std::uint8_t c) { return c >= 0x30 && c <= 0x3f; }
bool isIntermediateByte(std::uint8_t c) { return c >= 0x20 && c <= 0x2f; }
bool isFinalByte(std::uint8_t c) { return c >= 0x40 && c <= 0x7e; }

std::uint8_t byteAt(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// ---------------------------------------------------------------------------
// Decoding one key from the front of the buffer.

struct Step {
    enum Kind { Key, Nothing, Incomplete, Overlong } kind;
    std::size_t consumed = 0;
    PcKey key{};
};

Step keyStep(PcKey key, std::size_t consumed) { return Step{Step::Key, consumed, std::move(key)}; }
Step nothingStep(std::size_t consumed) { return Step{Step::Nothing, consumed}; }
Step incompleteStep(std::string_view s) {
    if (s.size() > kMaxSequenceLength) return Step{Step::Overlong, s.size()};
    return Step{Step::Incomplete, 0};
}
Step optionalKeyStep(std::optional<PcKey> key, std::size_t consumed) {
    return key ? keyStep(std::move(*key), consumed) : nothingStep(consumed);
}

Step lookUp(std::string_view bytes, Bits modifiers, std::size_t consumed) {
    const Sequence* sequence = findSequence(bytes);
    return sequence ? keyStep(keyFor(*sequence, modifiers), consumed) : nothingStep(consumed);
}

// ESC [ ...: parameters, intermediates, one final byte. Anything unknown is
// swallowed whole.
Step decodeCsi(std::string_view s) {
    if (s.size() < 3) return incompleteStep(s);
    if (s[2] == '[') {  // Linux console F1..F5
        if (s.size() < 4) return incompleteStep(s);
        return lookUp(s.substr(1, 3), 0, 4);
    }
    std::size_t i = 2;
    while (i < s.size() && isParameterByte(byteAt(s, i))) ++i;
    const std::size_t parametersEnd = i;
    while (i < s.size() && isIntermediateByte(byteAt(s, i))) ++i;
    if (i >= s.size()) return incompleteStep(s);

    const std::uint8_t final = byteAt(s, i);
    if (!isFinalByte(final)) {
        // Not a sequence after all: ESC [ alone was Alt-[; otherwise drop
        // what came so far and let the stray byte be read on its own.
        return i == 2 ? optionalKeyStep(altKey('['), 2) : nothingStep(i);
    }
    if (final == 'M' && i == 2) {  // X10 mouse report: three raw bytes follow
        if (s.size() < 6) return incompleteStep(s);
        return nothingStep(6);
    }
    const std::size_t consumed = i + 1;
    if (parametersEnd != i) return nothingStep(consumed);
    const auto parameters = numericParameters(s.substr(2, parametersEnd - 2));
    if (!parameters) return nothingStep(consumed);

    if (final == '~' || final == '^' || final == '@') {
        if (parameters->empty()) return nothingStep(consumed);
        Bits modifiers = parameters->size() >= 2 ? xtermModifiers((*parameters)[1]) : Bits{0};
        if (final == '^') modifiers |= shift::kCtrl;
        if (final == '@') modifiers |= shift::kCtrl | shift::kLeftShift;
        return lookUp("[" + std::to_string((*parameters)[0]) + "~", modifiers, consumed);
    }
    const std::string csiForm{'[', static_cast<char>(final)};
    if (parameters->empty()) return lookUp(csiForm, 0, consumed);
    // Modified letter forms are "1;m". A cursor position report ("row;col R")
    // has the same shape, so insist on the 1.
    if (parameters->size() != 2 || (*parameters)[0] != 1) return nothingStep(consumed);
    const Bits modifiers = xtermModifiers((*parameters)[1]);
    if (findSequence(csiForm)) return lookUp(csiForm, modifiers, consumed);
    return lookUp(std::string{'O', static_cast<char>(final)}, modifiers, consumed);
}

// ESC O [modifier digits] final.
Step decodeSs3(std::string_view s) {
    std::size_t i = 2;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    if (i >= s.size()) return incompleteStep(s);
    const std::uint8_t final = byteAt(s, i);
    if (!isFinalByte(final)) return i == 2 ? optionalKeyStep(altKey('O'), 2) : nothingStep(i);
    Bits modifiers = 0;
    if (i > 2) {
        const auto parameters = numericParameters(s.substr(2, i - 2));
        if (parameters && !parameters->empty()) modifiers = xtermModifiers(parameters->back());
    }
    return lookUp(std::string{'O', static_cast<char>(final)}, modifiers, i + 1);
}

Step decodeEscape(std::string_view s, bool tailTimedOut) {
    if (s.size() == 1) return tailTimedOut ? keyStep(escKey(), 1) : Step{Step::Incomplete, 0};
    const std::uint8_t next = byteAt(s, 1);
    if (next == '[' || next == 'O') {
        Step step = next == '[' ? decodeCsi(s) : decodeSs3(s);
        if (step.kind == Step::Incomplete && tailTimedOut) return keyStep(escKey(), 1);
        return step;
    }
    if (next == 0x1b) {
        // ESC before a whole sequence is Alt with that key (rxvt sends
        // Alt-Up so). Only one level: a run of ESCs is a run of ESC keys.
        if (s.size() >= 3 && byteAt(s, 2) == 0x1b) return keyStep(escKey(), 1);
        Step inner = decodeEscape(s.substr(1), false);
        switch (inner.kind) {
            case Step::Incomplete: return tailTimedOut ? keyStep(escKey(), 1) : inner;
            case Step::Overlong:
            case Step::Nothing: return Step{inner.kind, inner.consumed + 1};
            case Step::Key:
                if (inner.consumed == 1) return keyStep(escKey(), 1);  // the second ESC stands alone
                return keyStep(withModifiers(std::move(inner.key), shift::kAlt), inner.consumed + 1);
        }
    }
    if (auto alt = altKey(next)) return keyStep(std::move(*alt), 2);
    return keyStep(escKey(), 1);
}

// ---------------------------------------------------------------------------
// Typed Unicode characters as the PC's code page 437.

std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    if (const std::uint8_t byte = upperCp437ForUnicode(codePoint); byte != 0) return byte;
    return std::nullopt;
}

Step decodeUtf8(std::string_view s, bool tailTimedOut) {
    const std::uint8_t lead = byteAt(s, 0);
    std::size_t length;
    char32_t codePoint;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return nothingStep(1);  // a stray continuation byte or no UTF-8 at all
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return tailTimedOut ? nothingStep(s.size()) : Step{Step::Incomplete, 0};
        const std::uint8_t c = byteAt(s, i);
        if ((c & 0xc0) != 0x80) return nothingStep(i);
        codePoint = (codePoint << 6) | (c & 0x3f);
    }
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
    if (overlong || surrogate || codePoint > 0x10ffff) return nothingStep(length);
    const auto cp437 = unicodeToCp437(codePoint);
    if (!cp437) return nothingStep(length);  // nothing on a PC keyboard could type it
    return keyStep(PcKey{std::string(1, static_cast<char>(*cp437)), 0, 0}, length);
}

Step decodeAt(std::string_view s, bool tailTimedOut) {
    const std::uint8_t first = byteAt(s, 0);
    if (first == 0x1b) return decodeEscape(s, tailTimedOut);
    if (first < 0x80) return optionalKeyStep(ordinaryKey(first), 1);
    return decodeUtf8(s, tailTimedOut);
}

}  // namespace

// ---------------------------------------------------------------------------

KeyDecoder::KeyDecoder(int escapeTimeoutMs) : escapeTimeoutMs_(std::max(escapeTimeoutMs, 0)) {}

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs) {
    // What waited too long before these bytes came is settled first, so a
    // late byte does not complete a sequence that had already timed out.
    if (!pending_.empty() && timedOut(nowMs)) decode(true);
    if (bytes.empty()) return;
    pending_.append(bytes);
    lastByteMs_ = nowMs;
    decode(false);
}

std::vector<PcKey> KeyDecoder::take(std::int64_t nowMs) {
    if (!pending_.empty() && timedOut(nowMs)) decode(true);
    std::vector<PcKey> keys(std::make_move_iterator(ready_.begin()), std::make_move_iterator(ready_.end()));
    ready_.clear();
    return keys;
}

int KeyDecoder::millisUntilTimeout(std::int64_t nowMs) const {
    if (!ready_.empty()) return 0;
    if (pending_.empty()) return -1;
    const std::int64_t left = lastByteMs_ + escapeTimeoutMs_ - nowMs;
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

bool KeyDecoder::timedOut(std::int64_t nowMs) const { return nowMs - lastByteMs_ >= escapeTimeoutMs_; }

void KeyDecoder::decode(bool tailTimedOut) {
    const std::string_view bytes(pending_);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (discardingSequence_) {
            const std::uint8_t c = byteAt(bytes, at);
            if (isParameterByte(c) || isIntermediateByte(c)) {
                ++at;
                continue;
            }
            discardingSequence_ = false;
            if (isFinalByte(c)) {
                ++at;
                continue;
            }
        }
        Step step = decodeAt(bytes.substr(at), tailTimedOut);
        if (step.kind == Step::Incomplete) break;
        if (step.kind == Step::Key) ready_.push_back(std::move(step.key));
        if (step.kind == Step::Overlong) discardingSequence_ = true;
        at += step.consumed;
    }
    pending_.erase(0, at);
}

}  // namespace vantrell::model
