// The sysop's screen against a terminal emulator no one here wrote: for
// announcements in ANSI art, the cells libvterm shows for the caller's bytes
// are the cells of the local screen model. It sits with platform's tests
// because they are the ones linked with libvterm.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/colour_codes.hpp"
#include "model/pc_screen.hpp"
#include "support/vterm_terminal.hpp"

namespace vantrell::platform {
namespace {

using model::PcScreen;
using vantrell::testing::VtermTerminal;

// The door's rows in a run: the status bar keeps 24 and 25.
constexpr int kWindowBottom = 23;
// What the door sends before each announcement line: its colour 14 (bright
// yellow on black) as the colour table spells it.
constexpr const char* kDoorYellow = "\x1b[1;33;40m";

struct Announcement {
    const char* name;
    std::vector<std::string> lines;
};

void PrintTo(const Announcement& announcement, std::ostream* out) { *out << announcement.name; }

// An xterm colour index as a PC colour: ANSI black, red, green, yellow,
// blue, magenta, cyan, white are PC 0, 4, 2, 6, 1, 5, 3, 7; 8..15 are the
// bright ones.
int pcColourOf(int index, int absent) {
    static constexpr std::array<int, 8> kPcOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
    if (index == -1) return absent;
    if (index < 0 || index > 15) return -1;  // never sent here: fails the match
    return kPcOfAnsi[static_cast<std::size_t>(index % 8)] | (index >= 8 ? 8 : 0);
}

PcScreen::Cell pcCellOf(const VtermTerminal::Cell& cell) {
    int fg = pcColourOf(cell.fg, 7);
    int bg = pcColourOf(cell.bg, 0) & 7;
    if (cell.reverse) {
        const int drawnFg = bg;
        bg = fg & 7;
        fg = drawnFg;
    }
    if (cell.bold) fg |= 8;
    const char32_t glyph = cell.glyph;
    return PcScreen::Cell{static_cast<std::uint8_t>(glyph < 128 ? glyph : '?'), static_cast<std::uint8_t>(fg),
                          static_cast<std::uint8_t>(bg)};
}

std::string shown(const PcScreen::Cell& cell) {
    return std::string("'") + static_cast<char>(cell.ch) + "' " + std::to_string(cell.fg) + "/" +
           std::to_string(cell.bg);
}

// libvterm restores a place only by the VT's own ESC 8 (saved by ESC 7),
// as the caller's ANSI terminal does on ESC [ u (and ESC [ s). The VT's pair
// keeps the colours too: the cases change none between the two.
std::string forTheEmulator(std::string bytes) {
    for (const auto& [pc, vt] : {std::pair<std::string, std::string>{"\x1b[s",
                                                                     "\x1b"
                                                                     "7"},
                                 {"\x1b[u",
                                  "\x1b"
                                  "8"}}) {
        for (std::size_t at = bytes.find(pc); at != std::string::npos; at = bytes.find(pc, at + vt.size())) {
            bytes.replace(at, pc.size(), vt);
        }
    }
    return bytes;
}

class AnsiScreenOracle : public ::testing::TestWithParam<Announcement> {};

// Each line in the door's colour, then CR LF, for the caller; setColours and
// the line with its line end for the screen, whole and also a byte a write,
// as a long line comes in pieces.
TEST_P(AnsiScreenOracle, TheSysopSeesTheCellsTheCallerSees) {
    VtermTerminal caller(PcScreen::kRows, PcScreen::kColumns);
    PcScreen whole;
    PcScreen inPieces;
    std::string bytes;
    for (PcScreen* screen : {&whole, &inPieces}) screen->setWindow(1, kWindowBottom);
    for (const std::string& line : GetParam().lines) {
        bytes += kDoorYellow + line + "\r\n";
        whole.setColours(14, 0);
        whole.write(line, true);
        inPieces.setColours(14, 0);
        for (const char byte : line) inPieces.write(std::string(1, byte), false);
        inPieces.write("", true);
    }
    caller.feed(forTheEmulator(bytes));
    ASSERT_TRUE(caller.unknownSequences().empty()) << caller.unknownSequences().front();

    EXPECT_EQ(whole.charPlane(), inPieces.charPlane());
    EXPECT_EQ(whole.attributePlane(), inPieces.attributePlane());
    for (int row = 1; row <= kWindowBottom; ++row) {
        std::string differences;
        for (int column = 1; column <= PcScreen::kColumns; ++column) {
            const PcScreen::Cell expected = pcCellOf(caller.at(row, column));
            const PcScreen::Cell local = whole.at(row, column);
            if (local != expected) {
                differences += " column " + std::to_string(column) + ": " + shown(local) + " for " + shown(expected);
            }
        }
        EXPECT_EQ(differences, "") << "row " << row;
    }
    EXPECT_EQ(whole.cursorRow(), caller.cursorRow());
    EXPECT_EQ(whole.cursorColumn(), caller.cursorColumn());
}

std::string row(char c) { return std::string(PcScreen::kColumns, c); }

// An announcement line with board colour codes as the door sends it with
// them turned on.
std::string coded(std::string_view line) {
    model::CodeColours colours;
    return model::translateColourCodes(line, colours);
}

// Each fits the window without scrolling and keeps to what the PC driver and
// a VT terminal do alike: no erase of the display without a place after it
// (the PC homes the cursor, a VT stays), no place beyond row 23.
INSTANTIATE_TEST_SUITE_P(
    Announcements, AnsiScreenOracle,
    ::testing::Values(
        Announcement{"PlainText", {"Welcome to the Night Owl BBS!", "", "  An indented line.", row('=')}},
        Announcement{"ForegroundsDimAndBright",
                     {"\x1b[0;30;47mblack\x1b[0;31mred\x1b[32mgreen\x1b[33mbrown\x1b[34mblue\x1b[35mmagenta"
                      "\x1b[36mcyan\x1b[37mwhite",
                      "\x1b[1;30mgrey\x1b[31mred\x1b[32mgreen\x1b[33myellow\x1b[34mblue\x1b[35mmagenta"
                      "\x1b[36mcyan\x1b[37mwhite\x1b[22m dim again",
                      "door yellow \x1b[mreset \x1b[;32mempty parameters"}},
        Announcement{"Backgrounds",
                     {"\x1b[40m black \x1b[41m red \x1b[42m green \x1b[43m brown \x1b[44m blue \x1b[45m magenta "
                      "\x1b[46m cyan \x1b[47;30m white \x1b[49;39m defaults",
                      "\x1b[0;1;37;44m" + row('#'), "\x1b[0;33;41m art \x1b[5;36mblinking"}},
        Announcement{"ReverseVideo", {"\x1b[7mreversed\x1b[27m plain \x1b[0;32;44;7mgreen on blue reversed"}},
        Announcement{"CursorMoves",
                     {"abc\x1b[2Dx\x1b[3Cy\x1b[Cz", "line two", "\x1b[2Aup\x1b[Bdown\x1b[1Bmore", "\x1b[10Cten\x1b[D!",
                      "\x1b[0A\x1b[0Bzero counts"}},
        Announcement{"Places",
                     {"\x1b[10;20Hplaced\x1b[1;1Htop", "\x1b[5;70fnear the edge", "\x1b[Hhome",
                      "\x1b[12;1H\x1b[1;31mlow and red"}},
        Announcement{"SaveAndRestore",
                     {"\x1b[sfirst\x1b[8;30Hmiddle\x1b[usaved place", "\x1b[3;3H\x1b[s\x1b[6;6Hthere\x1b[uhere"}},
        Announcement{"EraseLine",
                     {row('X'), "\x1b[A\x1b[40C\x1b[K", "some text\x1b[4D\x1b[K", "\x1b[44mblue to the end\x1b[K",
                      "under\x1b[1K"}},
        Announcement{
            "EraseDisplay",
            {"junk", row('j'), "\x1b[2J\x1b[Hclean", "\x1b[1;42mlater", "\x1b[3;5H\x1b[J", "\x1b[2;3H\x1b[1J"}},
        Announcement{"ABlueScreen", {"\x1b[0;37;44m\x1b[2J\x1b[H\x1b[1mtitle\x1b[22m", "\x1b[44mbody\x1b[K"}},
        Announcement{"AFullRowThenMore", {row('a') + "\x1b[31mb", "next"}},
        Announcement{"WildcatCodes",
                     {coded("@X1Fwhite on blue @X4Ebright yellow on red @XCAblink green on red @X07grey"),
                      coded("@X70black on grey\x1b[K"), coded("after @X")}},
        Announcement{
            "PipeCodes",
            {coded("|09blue |20on red |03cyan |16on black |24 as typed"), coded("\x1b[1;35mmagenta |15then white")}},
        Announcement{"CtrlACodes",
                     {coded("\x01Rred \x01Hbright \x01"
                            "4on blue \x01Iblink \x01Nnormal"),
                      coded("\x01"
                            "7\x01Kblack on white\x1b[K")}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vantrell::platform
