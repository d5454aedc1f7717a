/*
 * Checks how the web page's view of a node is made and how its input is read back. One way, a
 * PcScreen filled by hand is turned into status fields or node JSON and compared with exact
 * strings. The other way, typed terminal bytes become keys, and secrets and listen addresses are
 * accepted or refused. The tests share no state; most run a table of cases whose label or input is
 * printed on failure.
 */
#include "model/web_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/cp437.hpp"
#include "model/utf8_cp437.hpp"

namespace vantrell::model::web {
namespace {

PcScreen screenWithStatus(const std::string& row24) {
    PcScreen screen;
    screen.placeCursor(24, 1, 1);
    screen.write(row24, false);
    return screen;
}

TEST(WebStatusFields, NameAndMinutesFromTheStatusBar) {
    struct Case {
        const char* what;
        std::string row;
        StatusFields want;
    };
    const std::string title = "Vantrell Door 2.0";
    // The title is 17 characters long. In the first row it starts at column 31 and the minutes end
    // at column 79, but the 35-letter name pushes them to columns 38 and 80, so neither field sits
    // at one fixed column. Bob's row has no title at all, and the name holding the title ends only
    // at the title's last occurrence.
    const Case cases[] = {
        {"a name with a blank in it",
         " Jane Caller" + std::string(18, ' ') + title + std::string(12, ' ') + "(38400)" + std::string(9, ' ') +
             "  59",
         {"Jane Caller", "59"}},
        {"negative minutes", " Bob" + std::string(71, ' ') + "  -3", {"Bob", "-3"}},
        // A name that reaches the centre has the title one blank after it.
        {"a long name",
         " " + std::string(35, 'N') + " " + title + "  (38400)" + std::string(13, ' ') + "  59",
         {std::string(35, 'N'), "59"}},
        {"a name of the whole 40 columns", " " + std::string(40, 'M') + " " + title, {std::string(40, 'M'), ""}},
        {"a name with two blanks in it", " Jo  Ann" + std::string(23, ' ') + title, {"Jo  Ann", ""}},
        {"a name holding the title", " " + title + " Fan " + title, {title + " Fan", ""}},
        {"an empty row", "", {"", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusFieldsOf(screenWithStatus(c.row)), c.want) << c.what;
    }
}

TEST(WebNodeJson, IdleNodeHasNoScreen) {
    EXPECT_EQ(nodeJson(3, "/bbs/node\"4", nullptr), "{\"index\":3,\"name\":\"/bbs/node\\\"4\",\"idle\":true}");
}

TEST(WebNodeJson, CellsAsUnicodeAndHexAttributes) {
    PcScreen screen;
    screen.setColours(14, 1);
    screen.placeCursor(1, 1, 1);
    screen.write("\xC9\xCD<", false);
    const std::string json = nodeJson(0, "n", &screen);
    // Box corner and double line as Unicode, "<" escaped.
    EXPECT_NE(json.find("\"text\":\"\u2554\u2550\\u003c "), std::string::npos) << json.substr(0, 200);
    // Each attribute is background times 16 plus foreground in hex: 1 * 16 + 14 is 1e, once for
    // each of the three written cells. The fourth cell was never written and keeps 07.
    EXPECT_NE(json.find("\"attrs\":\"1e1e1e07"), std::string::npos);
    EXPECT_NE(json.find("\"idle\":false"), std::string::npos);
}

// The screen made into JSON through a table must say what each cell's
// glyph says on its own: every byte, the escaped ones among them.
TEST(WebNodeJson, EveryByteAsItsGlyphAndTheColoursOnlyWhenAsked) {
    std::string chars;
    std::string text;
    std::string hex;
    for (int cell = 0; cell < 2000; ++cell) {
        chars += static_cast<char>(cell % 256);
        appendUtf8(text, cp437ToUnicode(static_cast<std::uint8_t>(cell % 256)));
        hex += "1e";
    }
    PcScreen screen;
    // The bytes go straight into the cells because write acts on escape sequences instead of
    // storing them. The 2000 cells hold all 256 values seven times, then the first 208 again.
    screen.assignCells(chars, std::string(2000, '\x1e'), 1, 1, true);
    const std::string json = nodeJson(0, "n", &screen);
    EXPECT_TRUE(json.ends_with(",\"text\":" + jsonString(text) + ",\"attrs\":\"" + hex + "\"}"));
    const std::string without = nodeJson(0, "n", &screen, false);
    // Leaving the colours out must change nothing else, so the expected text is the full JSON cut
    // before attrs, its last member, with the closing brace put back.
    EXPECT_EQ(without, json.substr(0, json.find(",\"attrs\"")) + "}");
}

TEST(WebKeys, TerminalBytesBecomeKeysAndAltDIsDropped) {
    struct Case {
        const char* what;
        std::string typed;
        std::vector<std::uint8_t> scans;
    };
    // Literals are split after \x1b where a d or D follows, since the compiler would otherwise
    // take that letter as another hex digit of the escape.
    const Case cases[] = {
        {"F10", "\x1b[21~", {scan::kF10}},
        {"Up and Down", "\x1b[A\x1b[B", {scan::kUp, scan::kDown}},
        {"F7", "\x1b[18~", {scan::kF7}},
        {"Alt-D alone",
         "\x1b"
         "d",
         {}},
        {"Alt-D capital",
         "\x1b"
         "D",
         {}},
        {"Alt-D between keys",
         "\x1b[A\x1b"
         "d\x1b[B",
         {scan::kUp, scan::kDown}},
        {"an ESC at the end is the ESC key", "\x1b", {1}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> scans;
        for (const PcKey& key : keysFromPage(c.typed)) scans.push_back(key.scan);
        EXPECT_EQ(scans, c.scans) << c.what;
    }
    const auto text = keysFromPage("h\xc3\xa9");
    // Three bytes make two keys, as the two UTF-8 bytes of the accented letter become one. The
    // size is asserted because the lines below index the result.
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0].text, "h");
    EXPECT_EQ(text[1].text, "\x82");  // e acute in code page 437
}

TEST(WebSecret, OnlyTheSameTextMatches) {
    EXPECT_TRUE(sameSecret("abc123", "abc123"));
    EXPECT_FALSE(sameSecret("abc124", "abc123"));
    EXPECT_FALSE(sameSecret("abc12", "abc123"));
    EXPECT_FALSE(sameSecret("abc1234", "abc123"));
    EXPECT_FALSE(sameSecret("", ""));  // no secret never lets anyone in
}

TEST(WebListen, AddressesAndLoopback) {
    EXPECT_EQ(parseListenAddress("127.0.0.1:8023"), (ListenAddress{"127.0.0.1", 8023}));
    EXPECT_EQ(parseListenAddress("[::1]:80"), (ListenAddress{"::1", 80}));
    EXPECT_EQ(parseListenAddress("0.0.0.0:65535"), (ListenAddress{"0.0.0.0", 65535}));
    // A port must be all digits and from 1 to 65535, the host must not be empty, and an IPv6 host
    // needs its brackets, which the parsed host no longer has.
    for (const char* bad : {"8023", ":8023", "host:", "host:0", "host:65536", "host:12a", "::1:80", "[]:80"}) {
        EXPECT_EQ(parseListenAddress(bad), std::nullopt) << bad;
    }
    for (const char* loopback : {"127.0.0.1", "127.1.2.3", "localhost", "::1"}) {
        EXPECT_TRUE(isLoopback(loopback)) << loopback;
    }
    for (const char* other : {"0.0.0.0", "192.168.1.2", "127.0.0.1.evil.example", "127.0.0", "::", "1270.0.0.1"}) {
        EXPECT_FALSE(isLoopback(other)) << other;
    }
}

}  // namespace
}  // namespace vantrell::model::web
