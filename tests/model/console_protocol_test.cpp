/*
 * Checks the console protocol from bytes up to meaning. A frame is a type byte, a two-byte length
 * with the low byte first, and the payload; encodeFrame() builds it, and FrameReader takes bytes
 * through feed() and hands out whole frames through next(). The payload codecs for the handshake,
 * the screen and keys are then tested by themselves, mostly as a round trip followed by malformed
 * input that must be refused. Many literals carry the s suffix because they contain zero bytes, at
 * which a plain C string would end.
 */
#include "model/console_protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrell::model::console {

// GoogleTest finds this by argument-dependent lookup, so it must stay in Frame's own namespace and
// outside the unnamed one. It prints the payload's size only, which keeps a failed screen
// comparison from dumping 4003 bytes.
void PrintTo(const Frame& frame, std::ostream* out) {
    *out << "{'" << static_cast<char>(frame.type) << "' " << frame.payload.size() << " bytes}";
}

namespace {

using namespace std::string_literals;

// Stops at the first empty result, which can mean an unfinished frame as well as a broken stream.
// Callers check broken() and pending() to tell these apart.
std::vector<Frame> drain(FrameReader& reader) {
    std::vector<Frame> frames;
    while (std::optional<Frame> frame = reader.next()) frames.push_back(*frame);
    return frames;
}

struct EncodeCase {
    FrameType type;
    std::string payload;
    std::string bytes;
};

TEST(ConsoleFrame, EncodesTypeLittleEndianLengthAndPayload) {
    // The lengths show the byte order: 4003 is 0x0FA3 and goes out as a3 0f, and 8192, the largest
    // payload allowed, is 0x2000 and goes out as 00 20.
    const std::vector<EncodeCase> cases = {
        {FrameType::Bell, "", "B\0\0"s},
        {FrameType::End, "", "E\0\0"s},
        {FrameType::ShellRequest, "", "X\0\0"s},
        {FrameType::ShellDone, "", "x\0\0"s},
        {FrameType::Welcome, "\x01\x00"s, "W\x02\x00\x01\x00"s},
        {FrameType::Refused, "no", "R\x02\x00no"s},
        {FrameType::Key, "\x48\x80\0\x48"s, "K\x04\x00\x48\x80\0\x48"s},
        {FrameType::Screen, std::string(4003, 'a'), "S\xa3\x0f"s + std::string(4003, 'a')},
        {FrameType::Hello, std::string(8192, 'h'), "H\x00\x20"s + std::string(8192, 'h')},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(encodeFrame(c.type, c.payload), c.bytes) << static_cast<char>(c.type);
        FrameReader reader;
        reader.feed(c.bytes);
        EXPECT_EQ(drain(reader), (std::vector<Frame>{{c.type, c.payload}}));
        EXPECT_FALSE(reader.broken());
        // Nothing may be left over, or the next frame would be read from the wrong place.
        EXPECT_EQ(reader.pending(), 0u);
    }
    // One byte over the limit is refused when encoding, since the reader would treat such a length
    // as a broken stream.
    EXPECT_THROW(encodeFrame(FrameType::Screen, std::string(kMaxPayload + 1, 'a')), std::length_error);
}

// However a stream is cut into reads, the same frames come out, each only
// once it is whole.
TEST(ConsoleFrameReader, GivesWholeFramesOnlyWhateverTheReadsAre) {
    const std::string stream = encodeFrame(FrameType::Welcome, encodeWelcome()) +
                               encodeFrame(FrameType::Screen, std::string(4003, 's')) + encodeFrame(FrameType::Bell) +
                               encodeFrame(FrameType::Refused, "reason");
    const std::vector<Frame> expected = {{FrameType::Welcome, encodeWelcome()},
                                         {FrameType::Screen, std::string(4003, 's')},
                                         {FrameType::Bell, ""},
                                         {FrameType::Refused, "reason"}};
    // Single bytes split even the three-byte header. 4006 is the size of the whole screen frame,
    // but the five-byte Welcome ahead of it shifts the cut, so the first read ends five bytes
    // short of the screen's end.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4006}, stream.size()}) {
        FrameReader reader;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::string_view(stream).substr(at, piece));
            for (Frame& frame : drain(reader)) got.push_back(std::move(frame));
        }
        EXPECT_EQ(got, expected) << "pieces of " << piece;
        EXPECT_FALSE(reader.broken());
        EXPECT_EQ(reader.pending(), 0u);
    }

    FrameReader reader;
    const std::string screen = encodeFrame(FrameType::Screen, std::string(4003, 's'));
    // With 4005 of the 4006 bytes there, next() gives nothing and the bytes stay pending; the last
    // byte alone then completes the frame.
    reader.feed(screen.substr(0, screen.size() - 1));
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_EQ(reader.pending(), screen.size() - 1);
    reader.feed(screen.substr(screen.size() - 1));
    EXPECT_TRUE(reader.next().has_value());
}

// An unknown type or a length over the limit ends the stream: the frames
// before it still count, nothing after it does, also not a later good frame.
TEST(ConsoleFrameReader, AnUnknownTypeOrOverlongLengthBreaksTheStreamForGood) {
    const std::string good = encodeFrame(FrameType::Bell);
    struct Case {
        const char* name;
        std::string bad;
    };
    // Each fault has to be seen from the header, because too few bytes follow to fill the length
    // it claims. After "q" the next frame's "B" and zero would read as a length of 66, so a reader
    // that waited for the payload before judging the type would never report the break.
    const std::vector<Case> cases = {
        {"unknown type", "Q\0\0"s},    {"type zero", "\0\0\0"s},       {"unknown type seen before its length", "q"},
        {"length 8193", "S\x01\x20"s}, {"length 65535", "K\xff\xff"s},
    };
    for (const Case& c : cases) {
        FrameReader reader;
        reader.feed(good + c.bad + good);
        EXPECT_EQ(drain(reader), (std::vector<Frame>{{FrameType::Bell, ""}})) << c.name;
        EXPECT_TRUE(reader.broken()) << c.name;
        // Feeding a good frame after the break must not revive the reader.
        reader.feed(good);
        EXPECT_EQ(reader.next(), std::nullopt) << c.name;
    }
    // Two of the three header bytes with a known type are merely incomplete, so the reader waits
    // and does not count the stream as broken.
    FrameReader halfHeader;
    halfHeader.feed("S\x00"s);
    EXPECT_EQ(halfHeader.next(), std::nullopt);
    EXPECT_FALSE(halfHeader.broken());
}

TEST(ConsoleHandshake, HelloAndWelcomeCarryTheVersion) {
    // The hello is a fixed 16-character name followed by the version, low byte first, so the bytes
    // 02 01 below read as 0x0102. Decoding returns versions other than kVersion too, which leaves
    // it to the caller to judge them.
    EXPECT_EQ(encodeHello(), "VANTRELL-CONSOLE\x01\x00"s);
    EXPECT_EQ(decodeHello(encodeHello()), kVersion);
    EXPECT_EQ(decodeHello("VANTRELL-CONSOLE\x02\x01"s), 0x0102);
    EXPECT_EQ(decodeWelcome(encodeWelcome()), kVersion);
    // The asking version travels the same way, and an Ask is a frame the
    // reader takes rather than one that breaks the stream.
    EXPECT_EQ(decodeHello(encodeHello(kAskingVersion)), kAskingVersion);
    EXPECT_EQ(decodeWelcome(encodeWelcome(kAskingVersion)), kAskingVersion);
    FrameReader reader;
    reader.feed(encodeFrame(FrameType::Ask, encodeAsk(40)) + encodeFrame(FrameType::Ask, encodeAsk(0)));
    EXPECT_EQ(reader.next(), (Frame{FrameType::Ask, "\x28\x00"s}));
    EXPECT_EQ(reader.next(), (Frame{FrameType::Ask, "\x00\x00"s}));
    EXPECT_FALSE(reader.broken());
    EXPECT_EQ(decodeAsk(encodeAsk(1000)), 1000);
    for (const std::string& bad : {""s, "\x28"s, "\x28\x00\x00"s}) EXPECT_EQ(decodeAsk(bad), std::nullopt);
    // The name must match in case and the size must be exact; a missing version byte and an extra
    // one are both refused.
    for (const std::string& bad : {""s, "VANTRELL-CONSOLE"s, "VANTRELL-CONSOLE\x01"s, "VANTRELL-CONSOLE\x01\x00\x00"s,
                                   "vantrell-console\x01\x00"s, "\x01\x00"s}) {
        EXPECT_EQ(decodeHello(bad), std::nullopt) << bad.size();
    }
    for (const std::string& bad : {""s, "\x01"s, "\x01\x00\x00"s}) EXPECT_EQ(decodeWelcome(bad), std::nullopt);
}

TEST(ConsoleScreen, RoundTripsCellsColoursAndCursor) {
    PcScreen door;
    door.setWindow(1, 25);
    door.setColours(14, 1);
    door.write("top left", false);
    door.placeCursor(24, 75);
    door.setColours(15, 4);
    door.write("\xdb\xb0 end", false);  // fills the row: the cursor waits in column 81
    // The zeros leave the row and column as they are, and the third argument hides the cursor, as
    // the payload's last three bytes confirm.
    door.placeCursor(0, 0, 0);

    const std::string payload = encodeScreen(door);
    ASSERT_EQ(payload.size(), kScreenPayloadSize);
    // The 80 by 25 cells take two bytes each, 4000 in all. Then come the row (0x18 is 24), the
    // column (0x51 is 81) and the visible flag.
    EXPECT_EQ(payload.substr(4000), "\x18\x51\x00"s);

    PcScreen console;
    const auto before = console.generation();
    ASSERT_TRUE(decodeScreen(payload, console));
    EXPECT_GT(console.generation(), before);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(console.at(row, column), door.at(row, column)) << row << "," << column;
        }
    }
    EXPECT_EQ(console.at(1, 1), (PcScreen::Cell{'t', 14, 1}));
    // The six characters start in column 75, so the second one, 0xb0, lands in column 76 and the
    // last in column 80.
    EXPECT_EQ(console.at(24, 76), (PcScreen::Cell{0xb0, 15, 4}));
    EXPECT_EQ(console.cursorRow(), 24);
    EXPECT_EQ(console.cursorColumn(), 81);
    EXPECT_FALSE(console.cursorVisible());
}

TEST(ConsoleScreen, RefusesTheWrongSizeOrABadCursorLeavingTheScreenAlone) {
    PcScreen door;
    door.write("kept", false);
    const std::string good = encodeScreen(door);
    // Only the three cursor bytes behind the cells are changed, so a refusal can come from nothing
    // but the cursor.
    auto withCursor = [&](char row, char column, char visible) {
        std::string payload = good;
        payload[4000] = row;
        payload[4001] = column;
        payload[4002] = visible;
        return payload;
    };
    const std::vector<std::string> bad = {
        "",
        good.substr(1),
        good + "x",
        withCursor(0, 1, 1),
        withCursor(26, 1, 1),
        withCursor(1, 0, 1),
        withCursor(1, 82, 1),
        withCursor(1, 1, 2),
    };
    PcScreen console;
    console.write("mine", false);
    for (const std::string& payload : bad) {
        // An unchanged generation shows that a refused payload did not touch the screen, not even
        // to write the same cells again.
        const auto before = console.generation();
        EXPECT_FALSE(decodeScreen(payload, console)) << payload.size();
        EXPECT_EQ(console.rowText(1).substr(0, 4), "mine");
        EXPECT_EQ(console.generation(), before);
    }
    // The highest legal position is accepted: row 25 and column 81, one past the last column,
    // where the cursor waits after a full row.
    EXPECT_TRUE(decodeScreen(withCursor(25, 81, 0), console));
}

TEST(ConsoleKey, RoundTripsOrdinaryAndExtendedKeysAndRefusesOtherTexts) {
    // Text is either one character or a zero byte followed by a second byte for extended keys. A
    // scan code of 0 is accepted too, as the last key shows.
    const std::vector<PcKey> keys = {
        {"a", 30, 0},
        {"\x1b", 1, 0},
        {"\r", 28, 0},
        {"\0\x44"s, scan::kF10, 0},
        {"\0\x48"s, scan::kUp, shift::kExtended},
        {"\0\x20"s, scan::kD, shift::kAlt},
        {"\xe9", 0, shift::kLeftShift},
    };
    for (const PcKey& key : keys) {
        const std::string payload = encodeKey(key);
        // The scan code and the shift state take one byte each ahead of the text, so cursor up
        // becomes 48 80 00 48.
        EXPECT_EQ(payload.size(), 2 + key.text.size());
        EXPECT_EQ(decodeKey(payload), key);
    }
    EXPECT_EQ(encodeKey({"\0\x48"s, scan::kUp, shift::kExtended}), "\x48\x80\0\x48"s);
    // Among those refused are a payload without text, a zero byte with nothing after it, and a
    // zero byte with two characters after it.
    for (const std::string& bad : {""s, "\x1e"s, "\x1e\x00"s, "\x1e\x00\0"s, "\x1e\x00ab"s, "\x1e\x00\0ab"s}) {
        EXPECT_EQ(decodeKey(bad), std::nullopt) << bad.size();
    }
}

}  // namespace
}  // namespace vantrell::model::console
