#include "model/colour_codes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::model {
namespace {

// Each code's output, spelled out once so the table reads as what goes out.
const std::string kEsc = "\x1b[";
// Before a digit or a hex letter, which a \x escape would swallow.
const std::string kCtrlA = "\x01";

struct Case {
    const char* label;
    std::string text;
    std::string out;
};

TEST(ColourCodesTest, TranslatesEachKindAndLeavesTheRestAsTyped) {
    const Case cases[] = {
        {"empty line", "", ""},
        {"no code", "Plain text, 100% of it.", "Plain text, 100% of it."},
        // @X: background then foreground, PC numbers, hex in either case.
        {"@X grey on black", "a@X07b", "a" + kEsc + "0;37;40mb"},
        {"@X bright white on blue", "@X1F", kEsc + "0;1;37;44m"},
        {"@X lower-case hex", "@x1f@X1f", "@x1f" + kEsc + "0;1;37;44m"},
        {"@X blink background", "@XCE!", kEsc + "0;1;5;33;41m!"},
        {"@X cyan on brown", "@X63", kEsc + "0;36;43m"},
        {"@X not hex", "@XG1 @X1", "@XG1 @X1"},
        {"@X cut at the end", "mail@X", "mail@X"},
        {"an address", "sysop@example.com", "sysop@example.com"},
        // Pipe codes: 00-15 foreground, 16-23 background.
        {"pipe foreground", "|04red|15", kEsc + "0;31;40mred" + kEsc + "0;1;37;40m"},
        {"pipe background keeps foreground", "|17x", kEsc + "0;1;33;44mx"},
        {"pipe last background", "|23", kEsc + "0;1;33;47m"},
        {"pipe two digits only", "|123", kEsc + "0;1;31;40m3"},
        {"pipe out of range", "|24|99", "|24|99"},
        {"pipe one digit", "|1x |5", "|1x |5"},
        {"pipe alone", "a | b ||", "a | b ||"},
        // Ctrl-A: letters keep the intensity (the door's yellow is bright),
        // N makes it dim, H bright; digits are ANSI backgrounds.
        {"ctrl-a red keeps the bright yellow's intensity", "\x01r!", kEsc + "0;1;31;40m!"},
        {"ctrl-a dim red after normal", "\x01N\x01r!", kEsc + "0;37;40m" + kEsc + "0;31;40m!"},
        {"ctrl-a high then letter", "\x01N\x01H\x01G", kEsc + "0;37;40m" + kEsc + "0;1;37;40m" + kEsc + "0;1;32;40m"},
        {"ctrl-a letter after a dim pipe colour, then high", "|01" + kCtrlA + "b" + kCtrlA + "h",
         kEsc + "0;34;40m" + kEsc + "0;34;40m" + kEsc + "0;1;34;40m"},
        {"ctrl-a background", kCtrlA + "4" + kCtrlA + "W", kEsc + "0;1;33;44m" + kEsc + "0;1;37;44m"},
        {"ctrl-a blink and normal", "\x01I\x01N", kEsc + "0;1;5;33;40m" + kEsc + "0;37;40m"},
        {"ctrl-a normal drops high", "\x01H\x01N\x01R", kEsc + "0;1;33;40m" + kEsc + "0;37;40m" + kEsc + "0;31;40m"},
        {"ctrl-a unknown", "\x01Z" + kCtrlA + "8\x01", "\x01Z" + kCtrlA + "8\x01"},
        // Several kinds in one line carry the colours from one to the next.
        {"mixed", "@X4F|01" + kCtrlA + "2x", kEsc + "0;1;37;41m" + kEsc + "0;34;41m" + kEsc + "0;34;42mx"},
        // The text's own ANSI goes through whole, its '@' final byte too.
        {"next to ANSI", "\x1b[1;31m|02\x1b[2@X1F", "\x1b[1;31m" + kEsc + "0;32;40m\x1b[2@X1F"},
        {"lone ESC before a code", "\x1b|02", "\x1b" + kEsc + "0;32;40m"},
        {"cut ANSI sequence", "\x1b[1;|02", "\x1b[1;|02"},
        {"high bytes kept", "\xb0\xb1|02\xdb", "\xb0\xb1" + kEsc + "0;32;40m\xdb"},
    };
    for (const Case& c : cases) {
        CodeColours colours;
        EXPECT_EQ(translateColourCodes(c.text, colours), c.out) << c.label;
    }
}

TEST(ColourCodesTest, ColoursCarryFromOnePieceOfALineToTheNext) {
    CodeColours colours;
    EXPECT_EQ(translateColourCodes("@X1F", colours), kEsc + "0;1;37;44m");
    EXPECT_EQ(colours.fg, 15);
    EXPECT_EQ(colours.bg, 1);
    EXPECT_EQ(translateColourCodes("|04", colours), kEsc + "0;31;44m");
}

}  // namespace
}  // namespace vantrell::model
