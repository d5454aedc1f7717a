#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "runtime/buffered_serial_port.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"
#include "support/door_fixture.hpp"
#include "support/pc_keys.hpp"
#include "term/dual_output.hpp"

namespace vantrell::testing {

using state::state;
using term::buildColourTable;
using term::write;
namespace steps = runtime::steps;
namespace {

class DualOutputTest : public DoorTest {
protected:
    // A fresh remote run whose line is plain (every send a write, every look
    // a read) or behind the send buffer the real machine puts there.
    void startRemoteRunOn(bool buffered) {
        resetState();
        runtime::resetSession();
        steps::install(&machine);
        machine.bufferedLine = buffered;
        startRemoteRun();
        line->sent.clear();
    }
};

struct BytesCase {
    const char* name;
    std::function<void()> calls;
    std::string expected;
};

TEST_F(DualOutputTest, SendsTheExactBytesForEachCallPattern) {
    // clang-format off
    const BytesCase cases[] = {
        {"line", [] { write("File not found"); }, "File not found\r\n"},
        {"empty line", [] { write(""); }, "\r\n"},
        {"no line end",
         [] {
             write("File not found", term::kSameColour, term::Ending::kOpenLine);
         },
         "File not found"},
        {"colour", [] { write("Meeoow", 14, term::Ending::kPiece); }, colour(14) + "Meeoow"},
        {"prompt pieces",
         [] {
             write("Press [", 15, term::Ending::kPiece);
             write("ENTER", 10, term::Ending::kPiece);
             write("] to continue...", 15, term::Ending::kPiece);
         },
         colour(15) + "Press [" + colour(10) + "ENTER" + colour(15) + "] to continue..."},
        {"coloured line",
         [] {
             write("Hi", 12);
         },
         colour(12) + "Hi\r\n"},
        {"form feed", [] { write("\f"); }, "\f\r\n"},
    };
    // clang-format on
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered line" : "plain line");
        startRemoteRunOn(buffered);
        for (const BytesCase& c : cases) {
            SCOPED_TRACE(c.name);
            line->sent.clear();
            c.calls();
            machine.opened->flush();
            EXPECT_EQ(line->sent, c.expected);
            EXPECT_EQ(s().outText, "");
            EXPECT_EQ(s().remoteColour, "");
            EXPECT_EQ(s().noNewline, 0);
        }
    }
}

TEST_F(DualOutputTest, ColourTableFollowsThePcToAnsiRule) {
    buildColourTable();
    for (int n = 1; n <= 15; ++n) {
        EXPECT_EQ(s().ansiColourTable[static_cast<std::size_t>(n)], colour(n)) << n;
        EXPECT_EQ(s().ansiColourTable[static_cast<std::size_t>(n)].size(), 10u);
    }
    EXPECT_EQ(s().ansiColourTable[0], "");
}

TEST_F(DualOutputTest, LocalScreenShowsTextInTheLastColourSet) {
    startRemoteRun();
    machine.pcScreen.placeCursor(1, 1);
    write("AB", 14, term::Ending::kPiece);
    write("C", term::kSameColour, term::Ending::kOpenLine);
    EXPECT_EQ(machine.row(1), "ABC");
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 14);
    EXPECT_EQ(machine.pcScreen.at(1, 3).fg, 14) << "a write in the same colour keeps it";
    EXPECT_EQ(machine.pcScreen.cursorColumn(), 4) << "no line end";
    write("");
    EXPECT_EQ(machine.pcScreen.cursorRow(), 2);
}

TEST_F(DualOutputTest, LocalRunSendsNothingAndReadsNoRegister) {
    startLocalRun();
    write("hello", 14);
    EXPECT_EQ(line->sent, "");
    EXPECT_EQ(line->statusReads, 0);
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 14) << "the local colour still changes";
}

TEST_F(DualOutputTest, EveryRemoteWriteWaitsForClearToSendFirst) {
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered line" : "plain line");
        startRemoteRunOn(buffered);
        machine.letTimePass();
        machine.waits = 0;
        // CTS down for the first five reads: nothing may be sent, or held
        // for sending, until it rises.
        int reads = 0;
        line->statusScript = [&] {
            ++reads;
            if (reads <= 5) {
                EXPECT_EQ(line->sent, "");
                EXPECT_FALSE(machine.opened->outputPending());
                return static_cast<std::uint8_t>(128);
            }
            return static_cast<std::uint8_t>(128 | 16);
        };
        write("x");
        machine.opened->flush();
        EXPECT_EQ(line->sent, "x\r\n");
        // Three waits (colour, text, LF) and one carrier check after the
        // sends. On the buffered line the look that finds CTS down before
        // the whole line is the first of the waits' looks, not one more.
        EXPECT_EQ(reads, 5 + 4);
        EXPECT_GT(machine.waits, 0) << "the wait blocks instead of spinning";
    }
}

// The room a step fills at once: refused, with nothing looked at, when the
// bytes do not fit or the address is no status register; refused, with
// nothing sent, when a line that must be up is down; else the room and what
// the look found, and on request the look after the fill.
TEST_F(DualOutputTest, RoomAtOnceComesOnlyWhenItFitsAndTheLinesAreUp) {
    namespace msr = runtime::msr;
    resetState();
    runtime::resetSession();
    steps::install(&machine);
    machine.bufferedLine = true;
    line->modemLines = false;
    startRemoteRun();
    constexpr int kStatus = 1022;
    line->status = msr::kCts;
    int reads = line->statusReads;
    EXPECT_FALSE(steps::roomAtOnce(kStatus, msr::kCts | msr::kDcd, 4, false)) << "the carrier is down";
    EXPECT_EQ(line->statusReads, reads + 1);
    reads = line->statusReads;
    EXPECT_FALSE(steps::roomAtOnce(kStatus, msr::kCts, 1 << 20, false)) << "more than the room";
    EXPECT_FALSE(steps::roomAtOnce(1020, msr::kCts, 4, false)) << "the control register";
    EXPECT_EQ(line->statusReads, reads) << "looked at the line for bytes that could not go at once";
    const std::optional<steps::RoomAtOnce> room = steps::roomAtOnce(kStatus, msr::kCts, 4, false);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->status, msr::kCts);
    std::copy_n("text", 4, room->room.begin());
    line->status = msr::kCts | msr::kDcd;
    const std::optional<std::uint8_t> after = steps::filledAtOnce(4, true);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, msr::kCts | msr::kDcd) << "not the look after the fill";
    machine.opened->flush();
    EXPECT_EQ(line->sent, "text");
}

// One reset starts the next run clean: the call clock or the sysop's end of
// the call left by the run before must not act on it.
TEST_F(DualOutputTest, AResetLeavesNothingOfTheRunBeforeToTheNext) {
    startRemoteRunOn(false);
    runtime::session().run.sysopEndsCall = true;
    // Before its call clock starts, a run has no time limit (its callEnd is 0).
    resetState();
    runtime::resetSession();
    steps::install(&machine);
    EXPECT_EQ(run([] { write("x"); }), std::nullopt) << "the earlier run's call clock ended this one";
    EXPECT_EQ(machine.row(1), "x");
    // A fresh remote run's writes wait for CTS again.
    startRemoteRunOn(false);
    machine.letTimePass();
    int reads = 0;
    line->statusScript = [&] { return static_cast<std::uint8_t>(++reads <= 2 ? 128 : 128 | 16); };
    write("x");
    EXPECT_EQ(line->sent, "x\r\n");
    EXPECT_GT(reads, 2) << "the write did not wait for CTS as a fresh run's does";
}

TEST_F(DualOutputTest, ACtsDropBetweenTwoBufferedLinesHoldsTheSecondUntilCtsIsBack) {
    startRemoteRunOn(true);
    line->inputDescriptor = 3;  // a caller still there: the buffered line keeps its look
    machine.letTimePass();
    write("first");
    ASSERT_EQ(line->sent, "") << "the first line waits in the send buffer";
    const std::size_t roomAfterFirst = machine.opened->sendRoom().size();
    // CTS drops now, with both lines well inside the buffer, and rises after
    // the door has looked three times.
    int downReads = 0;
    line->statusScript = [&] {
        if (downReads == 3) return static_cast<std::uint8_t>(128 | 16);
        ++downReads;
        // The first line may go out meanwhile; nothing of the second is
        // held or sent.
        EXPECT_GE(machine.opened->sendRoom().size(), roomAfterFirst);
        EXPECT_EQ(line->sent.find("second"), std::string::npos);
        return static_cast<std::uint8_t>(128);
    };
    machine.waits = 0;
    write("second");
    EXPECT_EQ(downReads, 3) << "the second line saw CTS down and waited until it rose";
    EXPECT_GT(machine.waits, 0);
    machine.opened->flush();
    EXPECT_EQ(line->sent, "first\r\nsecond\r\n");
}

// Long output as the door sequence writes it, on a line behind its send
// buffer: each line is a coloured text and a line end.
class LongOutputTest : public DualOutputTest {
protected:
    static constexpr int kLines = 300;

    void SetUp() override {
        DualOutputTest::SetUp();
        startRemoteRunOn(true);
    }

    static std::string text(int i) { return "Line " + std::to_string(i) + ": the quick brown fox jumps over the dog"; }
    static std::string bytes(int i) { return colour(14) + text(i) + "\r\n"; }

    // Writes the lines, counting those written whole; `before(i)` runs
    // before line i.
    std::optional<int> writeLines(const std::function<void(int)>& before = {}) {
        return run([&] {
            for (int i = 1; i <= kLines; ++i) {
                if (before) before(i);
                write(text(i), 14);
                written = i;
            }
        });
    }

    int written = 0;
};

TEST_F(LongOutputTest, EveryByteGoesOutInOrderAtTheBuffersWrites) {
    ASSERT_FALSE(writeLines().has_value());
    std::string expected;
    for (int i = 1; i <= kLines; ++i) expected += bytes(i);
    const std::size_t buffer = runtime::BufferedSerialPort::kModemLineSendBuffer;
    ASSERT_GT(expected.size(), 3 * buffer);
    EXPECT_EQ(line->sent, expected.substr(0, line->sent.size() / buffer * buffer))
        << "only whole buffers are written while the lines keep coming";
    machine.opened->flush();
    EXPECT_EQ(line->sent, expected);
    EXPECT_EQ(machine.row(23), text(kLines));
}

TEST_F(LongOutputTest, ALineThatTakesNothingForAWhileLosesNoByte) {
    machine.letTimePass();
    // The caller stops reading at once and reads on at the door's first wait.
    line->stalled = true;
    machine.onWait = [](ScriptedMachine& m) { m.line->stalled = false; };
    ASSERT_FALSE(writeLines().has_value());
    EXPECT_GT(machine.waits, 0);
    machine.opened->flush();
    std::string expected;
    for (int i = 1; i <= kLines; ++i) expected += bytes(i);
    EXPECT_EQ(line->sent, expected);
}

TEST_F(LongOutputTest, CarrierLossIsCaughtInTheLineWhoseBytesFillTheBuffer) {
    // The carrier goes as the first buffer is written.
    line->statusScript = [&] { return static_cast<std::uint8_t>(line->sent.empty() ? 128 | 16 : 16); };
    EXPECT_EQ(writeLines(), 0);
    std::string expected;
    for (int i = 1; i <= written + 1; ++i) expected += bytes(i);
    EXPECT_EQ(line->sent, expected) << "the lines up to the one that filled the buffer, and no more";
    EXPECT_GE(line->sent.size(), runtime::BufferedSerialPort::kModemLineSendBuffer);
    EXPECT_LT(line->sent.size() - bytes(written + 1).size(), runtime::BufferedSerialPort::kModemLineSendBuffer);
    EXPECT_EQ(machine.row(5).find("Carrier Dropped - Returning to Test Board"), 19u);
}

TEST_F(LongOutputTest, WhatAHandlerSendsWhileALineWaitsFollowsTheWaitingBytes) {
    machine.letTimePass();
    // The caller stops reading; at the door's first wait the sysop presses
    // F10 and the caller reads on. The request must come after every byte
    // of the line that was waiting, not slip in before them.
    line->stalled = true;
    machine.onWait = [done = false](ScriptedMachine& m) mutable {
        if (!done) m.keys.push_back(functionKey(10));
        done = true;
        m.line->stalled = false;
    };
    EXPECT_EQ(writeLines(), 0);
    const std::size_t request = line->sent.find(colour(12) + "Sysop has requested");
    ASSERT_NE(request, std::string::npos);
    // The line that waited is the coloured text of the next one; the
    // handler's first two line ends write it again (its colour and text are
    // still pending) and end the line.
    std::string expected;
    for (int i = 1; i <= written; ++i) expected += bytes(i);
    const std::string waiting = colour(14) + text(written + 1);
    expected += waiting + waiting + "\r\n\r\n";
    EXPECT_EQ(line->sent.substr(0, request), expected) << "the waiting line whole, then the handler's own lines";
}

// The buffered line passes fewer step boundaries, but a key pressed between
// two lines is seen at the next one, as on a plain line: the caller gets the
// same bytes.
TEST_F(LongOutputTest, AHotKeyPressedDuringLongOutputEndsItAsOnAPlainLine) {
    constexpr int kPressedBefore = 60;
    std::string sent[2];
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered line" : "plain line");
        startRemoteRunOn(buffered);
        EXPECT_EQ(writeLines([&](int i) {
                      if (i == kPressedBefore) machine.keys.push_back(functionKey(10));
                  }),
                  0);
        EXPECT_EQ(written, kPressedBefore - 1);
        EXPECT_NE(line->sent.find("Sysop has requested"), std::string::npos);
        EXPECT_EQ(line->sent.find("Line " + std::to_string(kPressedBefore + 1)), std::string::npos);
        sent[buffered ? 1 : 0] = line->sent;
    }
    EXPECT_EQ(sent[1], sent[0]);
}

}  // namespace
}  // namespace vantrell::testing
