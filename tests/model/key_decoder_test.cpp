/*
 * Feeds a KeyDecoder the bytes a terminal sends and checks the PC keys that come out, each with
 * its text, scan code and shift byte. The tables of keys and of input to be swallowed are both
 * turned into KeyScript values, which run through the same two tests: all bytes at once, then one
 * by one. Timed scripts instead hold a list of steps that act in order on one decoder. The time is
 * an argument to feed, take and millisUntilTimeout, so a test can place a call exactly on a
 * timeout without sleeping.
 */
#include "model/key_decoder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrell::model {

// Readable failure messages: "\0;" scan 59 shift 0 prints as {00 3b / 59 / 0}.
void PrintTo(const PcKey& key, std::ostream* out) {
    *out << "{";
    // The cast to unsigned char comes first because char may be signed: 0x82 would otherwise widen
    // to a negative int and print as ffffff82. Hex mode sticks to the stream, hence the std::dec
    // on the next line.
    for (const char c : key.text) *out << std::hex << static_cast<int>(static_cast<unsigned char>(c)) << " ";
    *out << std::dec << "/ " << int(key.scan) << " / " << int(key.shift) << "}";
}

namespace {

// The extended flag tells two keys with the same scan code apart: Up from ESC [ A has scan 72 with
// the flag, keypad Up from ESC O x has scan 72 without it.
constexpr std::uint8_t kGrey = shift::kExtended;
constexpr std::uint8_t kS = shift::kLeftShift;
constexpr std::uint8_t kC = shift::kCtrl;
constexpr std::uint8_t kA = shift::kAlt;

// An extended key's text is two characters, NUL and a code. The braces list the characters one by
// one, so the NUL is kept, where a string built from a plain C literal would stop at it. The code
// and the scan code are separate arguments because modifiers change only the first: F1 is 59 and
// 59, Shift+F1 is 84 and 59.
PcKey ext(std::uint8_t code, std::uint8_t scanCode, std::uint8_t shiftByte) {
    return PcKey{std::string{'\0', static_cast<char>(code)}, scanCode, shiftByte};
}
// The zero defaults serve characters decoded from UTF-8, which are expected with neither a scan
// code nor a shift byte.
PcKey chr(char c, std::uint8_t scanCode = 0, std::uint8_t shiftByte = 0) {
    return PcKey{std::string(1, c), scanCode, shiftByte};
}
const PcKey kEscKey = chr('\x1b', 1);

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores. In the bytes, ESC is written as octal \033 where a hex digit
// follows, because \x takes in all the hex digits after it: "\x1bd" would be read as the single
// value 1bd.
struct KeyCase {
    const char* name;
    std::string bytes;
    PcKey expected;
};

// clang-format off
const KeyCase kKeyCases[] = {
    // F-keys in the forms xterm, tmux, rxvt and the Linux console send
    {"F1_ss3", "\x1bOP", ext(59, 59, 0)},
    {"F2_ss3", "\x1bOQ", ext(60, 60, 0)},
    {"F3_ss3", "\x1bOR", ext(61, 61, 0)},
    {"F4_ss3", "\x1bOS", ext(62, 62, 0)},
    {"F1_tilde", "\x1b[11~", ext(59, 59, 0)},
    {"F2_tilde", "\x1b[12~", ext(60, 60, 0)},
    {"F3_tilde", "\x1b[13~", ext(61, 61, 0)},
    {"F4_tilde", "\x1b[14~", ext(62, 62, 0)},
    {"F1_console", "\x1b[[A", ext(59, 59, 0)},
    {"F2_console", "\x1b[[B", ext(60, 60, 0)},
    {"F3_console", "\x1b[[C", ext(61, 61, 0)},
    {"F4_console", "\x1b[[D", ext(62, 62, 0)},
    {"F5_console", "\x1b[[E", ext(63, 63, 0)},
    {"F5", "\x1b[15~", ext(63, 63, 0)},
    {"F6", "\x1b[17~", ext(64, 64, 0)},
    {"F7", "\x1b[18~", ext(65, 65, 0)},
    {"F8", "\x1b[19~", ext(66, 66, 0)},
    {"F9", "\x1b[20~", ext(67, 67, 0)},
    {"F10", "\x1b[21~", ext(68, 68, 0)},
    // Modified F-keys keep the base scan code; the text and shift byte change
    {"ShiftF1", "\x1b[1;2P", ext(84, 59, kS)},
    {"AltF1", "\x1b[1;3P", ext(104, 59, kA)},
    {"CtrlF1", "\x1b[1;5P", ext(94, 59, kC)},
    {"ShiftAltF4", "\x1b[1;4S", ext(107, 62, kS | kA)},
    {"ShiftCtrlF2", "\x1b[1;6Q", ext(95, 60, kS | kC)},
    {"AltCtrlF3", "\x1b[1;7R", ext(106, 61, kA | kC)},
    {"ShiftF1_oldXterm", "\x1bO2P", ext(84, 59, kS)},
    {"ShiftF5", "\x1b[15;2~", ext(88, 63, kS)},
    {"AltF6", "\x1b[17;3~", ext(109, 64, kA)},
    {"ShiftF8", "\x1b[19;2~", ext(91, 66, kS)},
    {"AllModifiersF9", "\x1b[20;8~", ext(112, 67, kS | kA | kC)},
    {"CtrlF10", "\x1b[21;5~", ext(103, 68, kC)},
    // Grey cursor keys
    {"Up", "\x1b[A", ext(72, 72, kGrey)},
    {"Down", "\x1b[B", ext(80, 80, kGrey)},
    {"Right", "\x1b[C", ext(77, 77, kGrey)},
    {"Left", "\x1b[D", ext(75, 75, kGrey)},
    {"Up_app", "\x1bOA", ext(72, 72, kGrey)},
    {"Down_app", "\x1bOB", ext(80, 80, kGrey)},
    {"Right_app", "\x1bOC", ext(77, 77, kGrey)},
    {"Left_app", "\x1bOD", ext(75, 75, kGrey)},
    {"ShiftUp", "\x1b[1;2A", ext(72, 72, kGrey | kS)},
    {"CtrlUp", "\x1b[1;5A", ext(141, 72, kGrey | kC)},
    {"CtrlDown", "\x1b[1;5B", ext(145, 80, kGrey | kC)},
    {"CtrlRight", "\x1b[1;5C", ext(116, 77, kGrey | kC)},
    {"CtrlLeft", "\x1b[1;5D", ext(115, 75, kGrey | kC)},
    {"AltUp", "\x1b[1;3A", ext(152, 72, kGrey | kA)},
    {"AltDown", "\x1b[1;3B", ext(160, 80, kGrey | kA)},
    {"AltRight", "\x1b[1;3C", ext(157, 77, kGrey | kA)},
    {"AltLeft", "\x1b[1;3D", ext(155, 75, kGrey | kA)},
    {"AltUp_escPrefix", "\x1b\x1b[A", ext(152, 72, kGrey | kA)},
    {"ShiftUp_rxvt", "\x1b[a", ext(72, 72, kGrey | kS)},
    {"CtrlLeft_rxvt", "\x1bOd", ext(115, 75, kGrey | kC)},
    // Grey editing keys
    {"Home_csi", "\x1b[H", ext(71, 71, kGrey)},
    {"Home_ss3", "\x1bOH", ext(71, 71, kGrey)},
    {"Home_1", "\x1b[1~", ext(71, 71, kGrey)},
    {"Home_7", "\x1b[7~", ext(71, 71, kGrey)},
    {"End_csi", "\x1b[F", ext(79, 79, kGrey)},
    {"End_ss3", "\x1bOF", ext(79, 79, kGrey)},
    {"End_4", "\x1b[4~", ext(79, 79, kGrey)},
    {"End_8", "\x1b[8~", ext(79, 79, kGrey)},
    {"Ins", "\x1b[2~", ext(82, 82, kGrey)},
    {"Del", "\x1b[3~", ext(83, 83, kGrey)},
    {"PgUp", "\x1b[5~", ext(73, 73, kGrey)},
    {"PgDn", "\x1b[6~", ext(81, 81, kGrey)},
    {"CtrlHome", "\x1b[1;5H", ext(119, 71, kGrey | kC)},
    {"CtrlDel", "\x1b[3;5~", ext(147, 83, kGrey | kC)},
    {"CtrlIns_rxvt", "\x1b[2^", ext(146, 82, kGrey | kC)},
    {"ShiftTab", "\x1b[Z", ext(15, 15, kS)},
    // Keypad in application mode: no E0 prefix
    {"KeypadUp", "\x1bOx", ext(72, 72, 0)},
    {"KeypadDown", "\x1bOr", ext(80, 80, 0)},
    {"KeypadLeft", "\x1bOt", ext(75, 75, 0)},
    {"KeypadRight", "\x1bOv", ext(77, 77, 0)},
    // Alt with a typed key
    {"AltD", "\033d", ext(32, 32, kA)},
    {"AltShiftD", "\033D", ext(32, 32, kA | kS)},
    {"AltQ", "\x1bq", ext(16, 16, kA)},
    {"AltM", "\x1bm", ext(50, 50, kA)},
    {"Alt1", "\0331", ext(120, 2, kA)},
    {"Alt0", "\0330", ext(129, 11, kA)},
    {"AltBackspace", "\x1b\x7f", ext(14, 14, kA)},
    // Ordinary keys
    {"a", "a", chr('a', 30)},
    {"A", "A", chr('A', 30, kS)},
    {"z", "z", chr('z', 44)},
    {"digit5", "5", chr('5', 6)},
    {"space", " ", chr(' ', 57)},
    {"Enter", "\r", chr('\r', 28)},
    {"Backspace_del", "\x7f", chr('\b', 14)},
    {"Backspace_bs", "\b", chr('\b', 14)},
    {"Tab", "\t", chr('\t', 15)},
    {"CtrlA", "\x01", chr('\x01', 30, kC)},
    {"CtrlD", "\x04", chr('\x04', 32, kC)},
    {"CtrlZ", "\x1a", chr('\x1a', 44, kC)},
    // UTF-8 becomes the CP437 byte
    {"e_acute", "\xc3\xa9", chr('\x82')},
    {"u_umlaut", "\xc3\xbc", chr('\x81')},
    {"left_guillemet", "\xc2\xab", chr('\xae')},
    {"right_guillemet", "\xc2\xbb", chr('\xaf')},
    {"pound", "\xc2\xa3", chr('\x9c')},
    {"light_shade", "\xe2\x96\x91", chr('\xb0')},
    {"greek_beta_as_sharp_s", "\xce\xb2", chr('\xe1')},
};
// clang-format on

// One harness for both tables: a script of bytes in and the keys expected
// out, fed at once and then byte by byte.
struct KeyScript {
    std::string name;
    std::string bytes;
    // In the order in which take() must return them.
    std::vector<PcKey> keys;
};

// Used by GoogleTest to show the parameter, so raw escape bytes stay out of the test output.
void PrintTo(const KeyScript& c, std::ostream* out) { *out << c.name; }

std::vector<KeyScript> keyScripts() {
    std::vector<KeyScript> scripts;
    // Each row must give exactly one key. A row whose bytes made a key before the last byte would
    // fail the byte by byte test.
    for (const KeyCase& c : kKeyCases) scripts.push_back({c.name, c.bytes, {c.expected}});
    return scripts;
}

// Input no key sends: each case is followed by "x", which must be the only key.
struct SwallowCase {
    const char* name;
    std::string bytes;
};

// The rows fail to be keys for different reasons: a well-formed sequence with no PC key, a valid
// character with no CP437 byte (the euro sign), or bad UTF-8. C0 AF is a two-byte form of "/",
// which must not come out as "/". The NUL row uses a counted string because the literal "\0" would
// convert to an empty one.
const SwallowCase kSwallowCases[] = {
    {"unknown_tilde", "\x1b[99~"},
    {"unknown_letter_with_modifier", "\x1b[1;5Y"},
    {"unknown_ss3", "\x1bOz"},
    {"bracketed_paste_start", "\x1b[200~"},
    {"sgr_mouse", "\x1b[<0;10;5M"},
    {"x10_mouse", "\x1b[M !!"},
    {"focus_in", "\x1b[I"},
    {"focus_out", "\x1b[O"},
    {"cursor_position_report", "\x1b[24;80R"},
    {"device_attributes", "\x1b[?1;2c"},
    {"csi_u_key", "\x1b[97;5u"},
    {"overlong_sequence", "\x1b[" + std::string(100, '1') + "~"},
    {"euro_not_in_cp437", "\xe2\x82\xac"},
    {"emoji", "\xf0\x9f\x98\x80"},
    {"stray_continuation_byte", "\x80"},
    {"overlong_utf8", "\xc0\xaf"},
    {"nul", std::string(1, '\0')},
};

// The added "x" shows that the decoder stops swallowing at the right byte. In the x10_mouse row
// the three bytes after M belong to the report: taking fewer would let a "!" out as a key, and
// taking more would lose the "x".
std::vector<KeyScript> swallowScripts() {
    std::vector<KeyScript> scripts;
    for (const SwallowCase& c : kSwallowCases) scripts.push_back({c.name, c.bytes + "x", {chr('x', 45)}});
    return scripts;
}

class KeyScriptTest : public ::testing::TestWithParam<KeyScript> {};

TEST_P(KeyScriptTest, DecodesWhenReceivedAtOnce) {
    KeyDecoder decoder;
    // Feeding and taking at the same time, 1000, leaves no room for a timeout, so the bytes alone
    // must settle the key.
    decoder.feed(GetParam().bytes, 1000);
    EXPECT_EQ(decoder.take(1000), GetParam().keys);
    // -1 means that nothing is left in the buffer to wait for.
    EXPECT_EQ(decoder.millisUntilTimeout(1000), -1);
}

// 10 ms apart, well inside the ESC timeout: nothing may come out before the
// last byte, and then the same keys.
TEST_P(KeyScriptTest, DecodesTheSameWhenBytesArriveOneByOne) {
    KeyDecoder decoder;
    const std::string& bytes = GetParam().bytes;
    std::int64_t now = 1000;
    // Stops before the last byte, which is fed after the loop. A script of three bytes is fed at
    // 1000, 1010 and 1020. The script must hold at least one byte, since the last one is found at
    // size() - 1.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i, now += 10) {
        decoder.feed(bytes.substr(i, 1), now);
        EXPECT_TRUE(decoder.take(now).empty()) << "after byte " << i;
    }
    decoder.feed(bytes.substr(bytes.size() - 1), now);
    EXPECT_EQ(decoder.take(now), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(AllKeys, KeyScriptTest, ::testing::ValuesIn(keyScripts()),
                         [](const auto& testCase) { return testCase.param.name; });
// Its own prefix keeps these test names apart from those of the key table, though both run the
// same test bodies.
INSTANTIATE_TEST_SUITE_P(NonKeys, KeyScriptTest, ::testing::ValuesIn(swallowScripts()),
                         [](const auto& testCase) { return testCase.param.name; });

// ---------------------------------------------------------------------------
// Timed scripts: what arrives when, and what the decoder gives when asked.
// ESC waits for what follows it, so the clock decides what a byte means.

struct Step {
    // Shown in the failure trace, as a closure cannot describe itself.
    std::string what;
    std::function<void(KeyDecoder&)> run;
};

// Bytes read from the terminal at `at`.
Step feed(std::int64_t at, const std::string& bytes) {
    // Captures by value because the step runs long after this call has returned; a reference to
    // bytes or at would dangle by then.
    return {"feed at " + std::to_string(at), [=](KeyDecoder& decoder) { decoder.feed(bytes, at); }};
}
// The bytes one at a time, `every` ms apart from `at` on.
Step feedEach(std::int64_t at, std::int64_t every, const std::string& bytes) {
    return {"feed each from " + std::to_string(at), [=](KeyDecoder& decoder) {
                // A copy is needed because what a lambda captures by value is const inside it.
                std::int64_t now = at;
                for (const char c : bytes) {
                    decoder.feed(std::string(1, c), now);
                    now += every;
                }
            }};
}
// The keys take() gives at `at`.
Step take(std::int64_t at, const std::vector<PcKey>& keys = {}) {
    // With no keys given, the step expects that nothing comes out. After a step that took a key,
    // this also shows that the key is not given twice.
    return {"take at " + std::to_string(at), [=](KeyDecoder& decoder) { EXPECT_EQ(decoder.take(at), keys); }};
}
// The expected value is -1 when nothing is buffered, 0 when a key is ready or the wait is over,
// and otherwise the time left. With a timeout of 40 and ESC fed at 100, asking at 110 gives 30,
// and asking at 500 gives 0, not a negative number.
Step millisUntilTimeout(std::int64_t at, int millis, const std::string& why = "") {
    return {"millisUntilTimeout at " + std::to_string(at) + " " + why,
            [=](KeyDecoder& decoder) { EXPECT_EQ(decoder.millisUntilTimeout(at), millis); }};
}

struct TimedScript {
    std::string name;
    // Scripts that test the wait itself set a small fixed value, so their step times hold whatever
    // the default is.
    int escapeTimeoutMs;
    std::vector<Step> steps;
};

void PrintTo(const TimedScript& c, std::ostream* out) { *out << c.name; }

constexpr int kDefaultTimeout = timing::kEscapeTimeoutMillis;

const std::vector<TimedScript>& timedScripts() {
    // The limit is inclusive: with a timeout of 25, an ESC fed at 100 is still held at 124 and
    // comes out at 125. The wait restarts with each byte: the seven bytes of ESC [15;2~ sent 20 ms
    // apart take 120 ms in all, yet they form one key because no gap reaches 25.
    static const std::vector<TimedScript> scripts = {
        {"LoneEscBecomesEscOnlyAfterTheTimeout", 25, {feed(100, "\x1b"), take(124), take(125, {kEscKey}), take(500)}},
        // Nobody called take() in between.
        {"LetterArrivingAfterTheTimeoutIsNotAlt",
         25,
         {feed(100, "\x1b"), feed(130, "d"), take(130, {kEscKey, chr('d', 32)})}},
        {"IncompleteSequenceTimesOutAsEscAndOrdinaryKeys",
         25,
         {feed(0, "\x1b[1"), take(10), take(25, {kEscKey, chr('[', 26), chr('1', 2)})}},
        {"TwoEscKeysPressedTogetherAreTwoEscs", 25, {feed(0, "\x1b\x1b"), take(0), take(25, {kEscKey, kEscKey})}},
        // A slow line may space a sequence's bytes out; each gap is what counts.
        {"TheTimeoutRunsFromTheNewestByte", 25, {feedEach(0, 20, "\x1b[15;2~"), take(140, {ext(88, 63, kS)})}},
        // 0xE4 is also what a terminal sending 8-bit meta would use for Alt-d.
        {"IncompleteUtf8IsDroppedAfterTheTimeout",
         25,
         {feed(0, "\xe4"), take(10), take(25), millisUntilTimeout(25, -1), feed(30, "d"), take(30, {chr('d', 32)})}},
        {"MetaByteBeforeALetterIsNotAlt", kDefaultTimeout, {feed(0, "\344d"), take(0, {chr('d', 32)})}},
        {"MillisUntilTimeoutTracksWhatIsBuffered",
         40,
         {millisUntilTimeout(0, -1), feed(100, "a\x1b"), millisUntilTimeout(100, 0, "a key is ready"),
          take(100, {chr('a', 30)}), millisUntilTimeout(110, 30), millisUntilTimeout(500, 0), take(140, {kEscKey}),
          millisUntilTimeout(140, -1)}},
        {"KeepsTheOrderOfSeveralKeysInOneRead",
         kDefaultTimeout,
         {feed(0, "a\x1b[A\033db\xc3\xa9\r"),
          take(0, {chr('a', 30), ext(72, 72, kGrey), ext(32, 32, kA), chr('b', 48), chr('\x82'), chr('\r', 28)})}},
        {"KeysBeforeAnIncompleteTailAreReadyAtOnce",
         kDefaultTimeout,
         {feed(0, "ab\x1b[1"), take(0, {chr('a', 30), chr('b', 48)}), feed(5, "5~"), take(5, {ext(63, 63, 0)})}},
        {"OverlongSequenceSplitAcrossReadsLeaksNothing",
         kDefaultTimeout,
         {feed(0, "\x1b[" + std::string(40, '1')), feed(1, std::string(40, '2') + ";5~q"), take(1000, {chr('q', 16)})}},
    };
    return scripts;
}

class TimedKeyScriptTest : public ::testing::TestWithParam<TimedScript> {};

TEST_P(TimedKeyScriptTest, GivesTheKeysAtTheTimesShown) {
    // One decoder serves the whole script, since later steps depend on what earlier ones left
    // buffered.
    KeyDecoder decoder(GetParam().escapeTimeoutMs);
    int number = 0;
    for (const Step& step : GetParam().steps) {
        // The expectations sit inside shared closures, so their source line alone would not tell
        // which step failed. The trace lasts for one turn of the loop.
        SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.what);
        step.run(decoder);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, TimedKeyScriptTest, ::testing::ValuesIn(timedScripts()),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace vantrell::model
