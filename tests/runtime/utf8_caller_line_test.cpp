/*
 * Drives the line wrapper that turns a door's code page 437 bytes into UTF-8 for the caller, and
 * the caller's UTF-8 back into code page 437. Each test works the wrapper through a Caller's port,
 * and scripts or inspects the fake line below through its raw pointer. Output tests shrink room so
 * that writes end inside a character, then compare what was sent. Input tests queue reads, one of
 * which arrives at each look, so that characters are split between looks. Between calls the
 * wrapper must keep the rest of a cut output character and the start of an unfinished input one.
 */
#include "runtime/utf8_caller_line.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.hpp"

namespace vantrell::runtime {

namespace {

using model::RunTimeError;

// The line below: takes at most `room` bytes per send, and at each look for
// input finds the next of `reads` arrived.
class FakeLine : public SerialPort, private LineExtras {
public:
    // LineExtras is a private base, so code outside the class cannot convert a FakeLine to it; the
    // line has to offer it itself.
    FakeLine() { offerExtras(*this); }
    std::string sent;
    // 1 << 20 is 1048576 bytes, more than the longest send here, so writes are partial only where
    // a test lowers it.
    std::size_t room = 1 << 20;
    std::deque<std::string> reads;
    // Bytes moved out of reads by a look and not yet taken with takeByte.
    std::string arrived;
    bool failNextLook = false;
    bool holdsOutput = false;
    int flushes = 0;
    int sends = 0;

    std::uint8_t status = msr::kDcd | msr::kCts;
    std::uint8_t control = mcr::kDtr;
    bool isClosed = false;
    bool finished = false;
    int modemChanges = 0;
    int waits = 0;
    short woken = 0;
    // Deliberately not an empty room: the wrapper's empty sendRoom can then be told from one
    // passed through from this line.
    char heldRoom[1000];

    std::size_t trySend(std::string_view bytes) override {
        // Counts calls that take nothing as well, so a needless write shows up.
        ++sends;
        const std::size_t n = std::min(room, bytes.size());
        sent.append(bytes.substr(0, n));
        return n;
    }
    std::size_t bytesWaiting() override {
        // Fails once, before a read is moved, so the queued input is still there for the look
        // after the error.
        if (failNextLook) {
            failNextLook = false;
            throw RunTimeError{model::kDeviceIoError};
        }
        // At most one read arrives per look, even if bytes of earlier ones are still untaken; the
        // count covers them all.
        if (!reads.empty()) {
            arrived += reads.front();
            reads.pop_front();
        }
        return arrived.size();
    }
    std::uint8_t takeByte() override {
        // Needs a byte in arrived, since front() and erase() on an empty string have nothing to
        // work on. Callers take no more than the last look counted.
        const auto byte = static_cast<std::uint8_t>(arrived.front());
        arrived.erase(0, 1);
        return byte;
    }
    std::span<char> sendRoom() override { return heldRoom; }
    std::uint8_t modemStatus() override { return status; }
    std::uint8_t modemControl() override { return control; }
    void setModemControl(std::uint8_t value) override { control = value; }
    void close() override { isClosed = true; }
    bool closed() const override { return isClosed; }
    int inputFd() const override { return 5; }
    int outputFd() const override { return 6; }
    void finish() override { finished = true; }
    void flush() override { ++flushes; }
    bool outputPending() const override { return holdsOutput; }
    int modemChangeFd() const override { return 7; }
    void takeModemChange() override { ++modemChanges; }
    void waited(short inputEvents) override {
        ++waits;
        woken = inputEvents;
    }
    int modemRecheckMillis() const override { return 250; }
};

struct Caller {
    FakeLine* line;
    std::unique_ptr<SerialPort> port;
    Caller() {
        auto fake = std::make_unique<FakeLine>();
        // Taken before the move, which leaves fake null. The pointer owns nothing and is good only
        // while the wrapper keeps the line.
        line = fake.get();
        port = utf8CallerLine(std::move(fake));
    }
};

// Offers the door's bytes as the send buffer above does, the rest again
// until all are taken, then flushes; returns the counts added up.
std::size_t sendAll(Caller& c, std::string_view door) {
    std::size_t taken = 0;
    // A send that takes 0 is simply offered again from the same place. The limit turns a wrapper
    // that never gets on into a failed count instead of a hang; the longest case at room 1 is
    // 20000 UTF-8 bytes, well under 100000 calls.
    for (int calls = 0; taken < door.size() && calls < 100000; ++calls) taken += c.port->trySend(door.substr(taken));
    // The last door byte is counted once part of its character has gone, so its remaining bytes
    // may still need flushes.
    for (int calls = 0; c.port->outputPending() && calls < 100; ++calls) c.port->flush();
    return taken;
}

// Looks at the line until every read has arrived, taking what is counted.
std::string readAll(Caller& c) {
    std::string got;
    // Looks before testing the queue, so the last read is both moved and taken in the same pass. A
    // count of 0 is normal when a read ends inside a character.
    do {
        const std::size_t count = c.port->bytesWaiting();
        for (std::size_t i = 0; i < count; ++i) got += static_cast<char>(c.port->takeByte());
    } while (!c.line->reads.empty());
    return got;
}

// UTF-8 of the glyphs used below.
const std::string kBoxTopLeft = "\xe2\x95\x94";  // double lines
const std::string kBoxLine = "\xe2\x95\x90";
const std::string kBoxTopRight = "\xe2\x95\x97";
const std::string kEAcute = "\xc3\xa9";
const std::string kLeftGuillemet = "\xc2\xab";
const std::string kRightGuillemet = "\xc2\xbb";
const std::string kShades = "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93";  // light, medium, dark

// The door's bytes in code page 437 and the UTF-8 the caller must receive.
struct OutputCase {
    const char* name;
    std::string door;
    std::string caller;
};

std::vector<OutputCase> outputCases() {
    std::string controls;
    // Appended byte by byte because the first is 0, which would end a string built from a literal.
    for (int c = 0; c < 32; ++c) controls += static_cast<char>(c);
    controls += '\x7f';
    std::string manyBlocks;
    std::string manyBlocksUtf8;
    // Each pass adds two door bytes and four UTF-8 bytes, so 10000 bytes in become 20000 out.
    for (int i = 0; i < 5000; ++i) {
        manyBlocks += "\xdb.";
        manyBlocksUtf8 += "\xe2\x96\x88.";
    }
    return {
        {"colour, box, accents, guillemets and shades", "\x1b[1;33m\xc9\xcd\xcd\xbb Caf\x82 \xae\xb0\xb1\xb2\xaf\r\n",
         "\x1b[1;33m" + kBoxTopLeft + kBoxLine + kBoxLine + kBoxTopRight + " Caf" + kEAcute + " " + kLeftGuillemet +
             kShades + kRightGuillemet + "\r\n"},
        // They act on the caller's terminal: never the PC's symbols for them.
        {"control bytes", controls, controls},
        {"control bytes between upper ones", "\xdb\x1b[0m\x07\xdb\x08\x0c",
         "\xe2\x96\x88\x1b[0m\x07\xe2\x96\x88\x08\x0c"},
        {"plain text", "Hello, caller.\r\n", "Hello, caller.\r\n"},
        {"ends of the upper half", "\x80\x9e\xe1\xfe\xff", "\xc3\x87\xe2\x82\xa7\xc3\x9f\xe2\x96\xa0\xc2\xa0"},
        {"more than one send's worth", manyBlocks, manyBlocksUtf8},
    };
}

TEST(Utf8CallerLineTest, OutputIsTheGlyphsInUtf8WhateverTheLineTakesPerSend) {
    for (const OutputCase& test : outputCases()) {
        // Rooms 1 and 2 cut every three-byte glyph, 5 moves the cut about, and 1 << 20 takes each
        // send whole.
        for (const std::size_t room : {std::size_t{1} << 20, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(test.name) + ", room " + std::to_string(room));
            Caller c;
            c.line->room = room;
            EXPECT_EQ(sendAll(c, test.door), test.door.size()) << "every door byte counted once";
            EXPECT_EQ(c.line->sent, test.caller);
            EXPECT_FALSE(c.port->outputPending());
        }
    }
}

// The send buffer above hands over up to its whole size at a time: the line
// below must get it as one write, not cut into pieces, and every byte above
// 127 wherever it falls among the ASCII (inside, at the ends of, or between
// the eight-byte words the ASCII is scanned in).
TEST(Utf8CallerLineTest, AWholeSendGoesToTheLineAsOneWrite) {
    struct Case {
        const char* name;
        std::string door;
        std::string caller;
    };
    const std::string block = "\xdb";
    const std::string blockUtf8 = "\xe2\x96\x88";
    const std::string ascii(64 * 1024, 'a');
    std::string scattered;
    std::string scatteredUtf8;
    // Runs of 0 to 18 bytes put upper bytes next to each other, inside a word, and after one or
    // two whole words of ASCII.
    for (std::size_t i = 0; scattered.size() < 64 * 1024; ++i) {
        const std::string run(i % 19, 'x');
        scattered += run + block;
        scatteredUtf8 += run + blockUtf8;
    }
    std::string allUpper;
    std::string allUpperUtf8;
    for (int i = 0; i < 20000; ++i) {
        allUpper += "\x82";
        allUpperUtf8 += kEAcute;
    }
    // In the word-edge case the upper bytes are at offsets 7, 8 and 16: the last of the first
    // eight bytes, then the first of the second and third eights.
    const std::vector<Case> cases = {
        {"plain ASCII", ascii, ascii},
        {"one upper byte after a long run", ascii + block, ascii + blockUtf8},
        {"one upper byte before a long run", block + ascii, blockUtf8 + ascii},
        {"upper bytes at the word edges", "1234567" + block + block + "9abcdef" + block + "0",
         "1234567" + blockUtf8 + blockUtf8 + "9abcdef" + blockUtf8 + "0"},
        {"upper bytes scattered through runs of every length", scattered, scatteredUtf8},
        {"nothing but upper bytes", allUpper, allUpperUtf8},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Caller c;
        // The count is in door bytes, not UTF-8 bytes: the case of nothing but upper bytes returns
        // 20000 though 40000 go out.
        EXPECT_EQ(c.port->trySend(test.door), test.door.size());
        EXPECT_EQ(c.line->sends, 1);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long strings on a
        // mismatch.
        EXPECT_TRUE(c.line->sent == test.caller) << "the caller's bytes differ";
        // A line that takes little at a time still gets every byte once.
        Caller slow;
        slow.line->room = 3000;
        EXPECT_EQ(sendAll(slow, test.door), test.door.size());
        EXPECT_TRUE(slow.line->sent == test.caller) << "the caller's bytes differ on a slow line";
    }
}

TEST(Utf8CallerLineTest, TheRestOfACutCharacterIsHeldAndGoesFirst) {
    Caller c;
    c.line->room = 2;
    // The corner is three bytes, e2 95 94, and room 2 lets out the first two. Its door byte counts
    // as taken at once; if it were refused, the caller would offer it again and the corner would
    // start twice.
    EXPECT_EQ(c.port->trySend("\xc9x"), 1u) << "the corner went in part: it is taken, the x is not";
    EXPECT_EQ(c.line->sent, "\xe2\x95");
    EXPECT_TRUE(c.port->outputPending()) << "a wait must wait for room for the rest";
    c.line->room = 0;
    EXPECT_EQ(c.port->trySend("x"), 0u) << "nothing new while the rest is held";
    c.line->room = 1 << 20;
    // The held 94 goes out ahead of the x but is not counted again, so the result is 1.
    EXPECT_EQ(c.port->trySend("x"), 1u);
    EXPECT_EQ(c.line->sent, kBoxTopLeft + "x");
    EXPECT_FALSE(c.port->outputPending());
}

TEST(Utf8CallerLineTest, AFlushSendsTheHeldRestBeforeTheLinesOwnBytes) {
    Caller c;
    // With room 1 the send lets out e2 and holds 95 94. The first flush sends 95 and must stop
    // there; the second sends 94, and only then is the line below flushed.
    c.line->room = 1;
    EXPECT_EQ(c.port->trySend("\xc9"), 1u);
    c.port->flush();
    EXPECT_EQ(c.line->sent, "\xe2\x95");
    EXPECT_EQ(c.line->flushes, 0) << "the line's own bytes would land inside the character";
    c.port->flush();
    EXPECT_EQ(c.line->sent, kBoxTopLeft);
    EXPECT_EQ(c.line->flushes, 1);
    EXPECT_FALSE(c.port->outputPending());
    c.line->holdsOutput = true;
    EXPECT_TRUE(c.port->outputPending()) << "bytes the line below holds are pending too";
}

TEST(Utf8CallerLineTest, ALineThatTakesNothingTakesNoDoorByte) {
    Caller c;
    c.line->room = 0;
    // The literal is split because A is a hex digit and would be read as part of the escape.
    EXPECT_EQ(c.port->trySend("\xc9"
                              "A"),
              0u);
    EXPECT_EQ(c.port->trySend("A"), 0u);
    EXPECT_EQ(c.line->sent, "");
    // No character was begun, so nothing is held: both bytes stay with the sender, to be offered
    // again.
    EXPECT_FALSE(c.port->outputPending());
}

TEST(Utf8CallerLineTest, CloseSendsTheHeldRestFirst) {
    Caller c;
    c.line->room = 1;
    c.port->trySend("\xc9");
    // Room returns before the close, so the held 95 94 can go out in it.
    c.line->room = 1 << 20;
    c.port->close();
    EXPECT_EQ(c.line->sent, kBoxTopLeft);
    EXPECT_TRUE(c.line->isClosed);
}

// A three-byte and a four-byte character too: the last has no byte.
const std::string kCafe =
    "Caf" + kEAcute + " " + kLeftGuillemet + "x" + kRightGuillemet + " " + kBoxLine + " \xf0\x9f\x98\x80";
// The 20 bytes of UTF-8 become 12: each character gives one byte, and the four-byte one gives a
// single question mark because it is well formed.
const std::string kCafeCp437 = "Caf\x82 \xaex\xaf \xcd ?";

TEST(Utf8CallerLineTest, InputSplitAnywhereComesInAsCodePage437) {
    // Two cut points make three reads, so the longer characters are also spread over all three.
    // Equal cut points, or one at an end, add an empty read.
    for (std::size_t i = 0; i <= kCafe.size(); ++i) {
        for (std::size_t j = i; j <= kCafe.size(); ++j) {
            SCOPED_TRACE("reads split at " + std::to_string(i) + " and " + std::to_string(j));
            Caller c;
            c.line->reads = {kCafe.substr(0, i), kCafe.substr(i, j - i), kCafe.substr(j)};
            EXPECT_EQ(readAll(c), kCafeCp437);
        }
    }
}

TEST(Utf8CallerLineTest, HalfACharacterIsNotCountedUntilItsRestArrives) {
    Caller c;
    c.line->reads = {"Caf\xc3"};
    EXPECT_EQ(c.port->bytesWaiting(), 3u);
    for (int i = 0; i < 3; ++i) c.port->takeByte();
    // This look brings no new read, and the lone c3 must not be reported as a byte to take.
    EXPECT_FALSE(c.port->byteReady());
    c.line->reads = {"\xa9"};
    EXPECT_TRUE(c.port->byteReady());
    EXPECT_EQ(c.port->takeByte(), 0x82);
    EXPECT_EQ(c.port->bytesWaiting(), 0u);
}

// The reverse of OutputCase: the caller's UTF-8 and the code page 437 bytes the door must get.
struct InputCase {
    const char* name;
    std::string caller;
    std::string door;
};

TEST(Utf8CallerLineTest, ACharacterWithoutAByteAndAMalformedSequenceAreQuestionMarks) {
    // A cut-off but so far valid start gives one mark, as e2 95 before CR does. Bytes that cannot
    // begin or continue a character give one each: after e0 an 80 is not allowed, so e0 80 af
    // gives three. The byte that breaks a sequence is not swallowed: CR and ESC come through, and
    // a new lead starts its own character.
    const InputCase cases[] = {
        {"look-alike", "\xce\xb2", "\xe1"},  // Greek beta for sharp s
        {"a PC symbol of a control code", "\xe2\x98\xba\r", "?\r"},
        {"stray continuation",
         "a\xbf"
         "b",
         "a?b"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"overlong three-byte", "\xe0\x80\xaf", "???"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"never a lead", "\xf5\xff", "??"},
        {"lead then CR", "\xc3\r", "?\r"},
        {"two of three then CR", "\xe2\x95\r", "?\r"},
        {"lead then lead", "\xc3\xc3\xa9", "?\x82"},
        {"lead then ESC sequence", "\xe2\x1b[A", "?\x1b[A"},
    };
    for (const InputCase& test : cases) {
        SCOPED_TRACE(test.name);
        Caller whole;
        whole.line->reads = {test.caller};
        EXPECT_EQ(readAll(whole), test.door);
        Caller byByte;
        // Read ends must not change the result: a lone c3 yields nothing until the next byte shows
        // whether it was a lead or a stray.
        for (const char byte : test.caller) byByte.line->reads.emplace_back(1, byte);
        EXPECT_EQ(readAll(byByte), test.door) << "one byte per read";
    }
}

TEST(Utf8CallerLineTest, AnErrorOfTheLinePassesThroughAndLeavesAHalfCharacterHeld) {
    Caller c;
    c.line->reads = {"\xc3"};
    EXPECT_EQ(c.port->bytesWaiting(), 0u);
    // The error strikes while c3 is held. The a9 arriving later must still join it to make 0x82,
    // so the failed look may neither drop nor report the half.
    c.line->failNextLook = true;
    try {
        c.port->bytesWaiting();
        ADD_FAILURE() << "no error";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, model::kDeviceIoError);
    }
    c.line->reads = {"\xa9"};
    ASSERT_EQ(c.port->bytesWaiting(), 1u);
    EXPECT_EQ(c.port->takeByte(), 0x82);
}

TEST(Utf8CallerLineTest, EverythingElseIsTheLineBelows) {
    Caller c;
    // Bytes written straight into the line's own room would skip the conversion.
    EXPECT_TRUE(c.port->sendRoom().empty()) << "every send here is a write";
    EXPECT_EQ(c.port->modemStatus(), msr::kDcd | msr::kCts);
    // The fake starts with DTR alone, so reading RTS back shows that the set reached the line.
    c.port->setModemControl(mcr::kDtr | mcr::kRts);
    EXPECT_EQ(c.port->modemControl(), mcr::kDtr | mcr::kRts);
    // The descriptors and the recheck time all differ, so a call forwarded to the wrong method is
    // noticed.
    EXPECT_EQ(c.port->inputFd(), 5);
    EXPECT_EQ(c.port->outputFd(), 6);
    EXPECT_EQ(c.port->modemChangeFd(), 7);
    EXPECT_EQ(c.port->modemRecheckMillis(), 250);
    c.port->takeModemChange();
    c.port->waited(1);
    EXPECT_EQ(c.line->modemChanges, 1);
    EXPECT_EQ(c.line->woken, 1);
    EXPECT_EQ(c.line->waits, 1);
    EXPECT_FALSE(c.port->closed());
    c.port->close();
    EXPECT_TRUE(c.port->closed());
    c.port->finish();
    EXPECT_TRUE(c.line->finished);
}

}  // namespace

}  // namespace vantrell::runtime
