#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/errors.hpp"
#include "runtime/buffered_serial_port.hpp"

namespace vantrell::runtime {

namespace {

// An inner line that takes at most `room` bytes per call and reports what
// the test sets.
class FakeLine : public SerialPort, protected LineExtras {
public:
    FakeLine() { offerExtras(*this); }
    std::string sent;
    std::size_t room = 1 << 20;
    std::uint8_t status = msr::kDcd | msr::kCts;
    int statusReads = 0;
    int input = 3;
    bool isClosed = false;

    std::size_t trySend(std::string_view bytes) override {
        ++writes;
        const std::size_t n = std::min(room, bytes.size());
        sent.append(bytes.substr(0, n));
        return n;
    }
    std::string typed;  // what the caller typed and the door has not taken
    int writes = 0;     // sends that reached this line
    std::size_t bytesWaiting() override { return typed.size(); }
    std::uint8_t takeByte() override {
        const auto byte = static_cast<std::uint8_t>(typed.front());
        typed.erase(0, 1);
        return byte;
    }
    std::uint8_t modemStatus() override {
        ++statusReads;
        return status;
    }
    std::uint8_t modemControl() override { return 0; }
    void setModemControl(std::uint8_t) override {}
    void close() override { isClosed = true; }
    bool closed() const override { return isClosed; }
    int inputFd() const override { return input; }
    int outputFd() const override { return -1; }
    bool holdsOutput = false;  // bytes of the line's own, such as protocol replies
    int flushes = 0;
    void flush() override { ++flushes; }
    bool outputPending() const override { return holdsOutput; }
};

// A clock that stands still unless the test moves it, and no signals.
class FakeSystem : public LineSystem {
public:
    std::int64_t now = 0;
    std::int64_t millis() override { return now; }
    unsigned signalsSeen() override { return 0; }
    void waitWritable(int, int) override {}
};

struct Buffered {
    FakeSystem system;
    FakeLine* line;
    BufferedSerialPort port;
    Buffered() : Buffered(std::make_unique<FakeLine>()) {}
    explicit Buffered(std::unique_ptr<FakeLine> inner) : line(inner.get()), port(std::move(inner), system) {}
};

TEST(BufferedSerialPortTest, SmallSendsGoOutTogetherAtAFlushInOrder) {
    Buffered b;
    EXPECT_EQ(b.port.trySend("\x1b[1;33;40m"), 10u);
    EXPECT_EQ(b.port.trySend("Hello"), 5u);
    EXPECT_EQ(b.port.trySend("\r"), 1u);
    EXPECT_EQ(b.line->sent, "") << "held like a UART's send buffer";
    b.port.flush();
    EXPECT_EQ(b.line->sent, "\x1b[1;33;40mHello\r");
}

// The door echoes each key it takes and then looks for the next. A key typed
// alone is echoed before the door waits for the next; the keys of a paste,
// already waiting, have their echoes go out together.
TEST(BufferedSerialPortTest, EchoesGoOutBeforeALookThatFindsNothingAndTogetherDuringAPaste) {
    Buffered b;
    b.line->typed = "a";
    ASSERT_EQ(b.port.bytesWaiting(), 1u);
    b.port.trySend(std::string(1, static_cast<char>(b.port.takeByte())));
    EXPECT_EQ(b.port.bytesWaiting(), 0u);
    EXPECT_EQ(b.line->sent, "a") << "the echo of a lone key goes out before the door waits";

    b.line->sent.clear();
    b.line->writes = 0;
    const std::string paste(1000, 'p');
    b.line->typed = paste;
    while (b.port.bytesWaiting() > 0) b.port.trySend(std::string(1, static_cast<char>(b.port.takeByte())));
    EXPECT_EQ(b.line->sent, paste) << "every echo, in order, by the time nothing more waits";
    EXPECT_EQ(b.line->writes, 1) << "a paste's echoes go out at once, not a write per key";
}

TEST(BufferedSerialPortTest, AFullBufferGoesOutAndAFullLineTakesNothingMore) {
    Buffered b;
    const std::string big(BufferedSerialPort::kModemLineSendBuffer, 'x');
    EXPECT_EQ(b.port.trySend(big), big.size());
    EXPECT_EQ(b.line->sent, big) << "a full buffer is handed on at once";
    b.line->room = 0;
    EXPECT_EQ(b.port.trySend(big + "y"), big.size());
    EXPECT_EQ(b.port.trySend("z"), 0u) << "the caller's side takes nothing: the door must wait";
    b.line->room = 1 << 20;
    b.port.flush();
    EXPECT_EQ(b.line->sent.size(), 2 * big.size());
}

TEST(BufferedSerialPortTest, StatusIsReadFreshOnceTheLineHasNoInputLeft) {
    Buffered b;
    b.port.modemStatus();
    const int reads = b.line->statusReads;
    b.port.modemStatus();
    EXPECT_EQ(b.line->statusReads, reads) << "nothing happened that could change the lines";
    // The far side went: the line has nothing left to poll. A stale "carrier
    // on" here once let the door sleep a minute before it saw the hang-up.
    b.line->input = -1;
    b.line->status = msr::kCts;
    EXPECT_EQ(b.port.modemStatus() & msr::kDcd, 0);
}

// A wait woken by a modem-line change must not act on the copy read a
// moment before the change.
TEST(BufferedSerialPortTest, AModemLineChangeIsReadFreshAtOnce) {
    Buffered b;
    EXPECT_NE(b.port.modemStatus() & msr::kDcd, 0);
    b.line->status = msr::kCts;
    b.port.takeModemChange();
    EXPECT_EQ(b.port.modemStatus() & msr::kDcd, 0);
}

// Between two looks with nothing sent the lines are read once, unless the
// door wrote or waited; then the next look asks the line.
TEST(BufferedSerialPortTest, StatusIsReadFreshAfterAWriteAndAfterAWait) {
    Buffered b;
    const std::string big(BufferedSerialPort::kModemLineSendBuffer, 'x');
    EXPECT_NE(b.port.modemStatus() & msr::kDcd, 0);
    b.line->status = msr::kCts;
    EXPECT_NE(b.port.modemStatus() & msr::kDcd, 0) << "no write, no send: the copy stands";
    b.port.trySend(big);
    EXPECT_EQ(b.port.modemStatus() & msr::kDcd, 0) << "read again after the buffer went out";
    EXPECT_EQ(b.port.modemStatus() & msr::kDcd, 0) << "and again before the next send";
    b.line->status = msr::kCts | msr::kDcd;
    EXPECT_EQ(b.port.modemStatus() & msr::kDcd, 0);
    b.port.waited(0);
    EXPECT_NE(b.port.modemStatus() & msr::kDcd, 0) << "read again after a wait";
}

// What the line could not take yet is what every wait must also wait for.
TEST(BufferedSerialPortTest, HeldOutputIsPendingUntilTheLineTakesIt) {
    Buffered b;
    EXPECT_FALSE(b.port.outputPending());
    b.line->room = 0;
    b.port.trySend("prompt");
    b.port.flush();
    EXPECT_TRUE(b.port.outputPending());
    b.line->room = 3;
    b.port.flush();
    EXPECT_FALSE(b.port.outputPending()) << "a flush hands over as much as the line takes";
    EXPECT_EQ(b.line->sent, "prompt");
}

TEST(BufferedSerialPortTest, OutputTheLineBelowHoldsIsPendingAndFlushedToo) {
    Buffered b;
    b.line->holdsOutput = true;
    EXPECT_TRUE(b.port.outputPending()) << "the wait must wait for room for it";
    b.port.flush();
    EXPECT_EQ(b.line->flushes, 1);
    b.port.trySend("x");
    b.port.flush();
    EXPECT_EQ(b.line->sent, "x");
    EXPECT_EQ(b.line->flushes, 2) << "the buffer's bytes go first, then the line's own";
}

TEST(BufferedSerialPortTest, CloseHandsOnWhatIsHeldThenClosesTheLine) {
    Buffered b;
    b.port.trySend("bye\r\n");
    b.port.close();
    EXPECT_EQ(b.line->sent, "bye\r\n");
    EXPECT_TRUE(b.port.closed());
}

// A line that fails a write with an error of its own (a full disk behind
// standard output): the failure is thrown once, for the run to report; what
// the way out sends after it (the report to the caller, the close, the last
// flush) is dropped instead of failing again.
class FailingLine : public FakeLine {
public:
    int failures = 0;
    bool finished = false;
    std::size_t trySend(std::string_view) override {
        ++failures;
        throw model::RunTimeError{model::kDiskFull};
    }
    void finish() override { finished = true; }
};

// The first failure on the way out: it is said, and the line below is
// closed and given back all the same.
TEST(BufferedSerialPortTest, AWriteThatFailsOnTheWayOutStillGivesTheLineBack) {
    for (const bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "close, then finish" : "finish alone");
        Buffered b(std::make_unique<FailingLine>());
        auto& line = static_cast<FailingLine&>(*b.line);
        b.port.trySend("Tonight\r\n");
        if (closeFirst) {
            EXPECT_THROW(b.port.close(), model::RunTimeError);
            EXPECT_NO_THROW(b.port.finish());
        } else {
            EXPECT_THROW(b.port.finish(), model::RunTimeError);
        }
        EXPECT_TRUE(line.isClosed);
        EXPECT_TRUE(line.finished);
        EXPECT_EQ(line.failures, 1);
    }
}

TEST(BufferedSerialPortTest, AFailedWriteIsThrownOnceAndTheWayOutGoesOn) {
    Buffered b(std::make_unique<FailingLine>());
    auto& line = static_cast<FailingLine&>(*b.line);
    b.port.trySend("Tonight\r\n");
    EXPECT_THROW(b.port.flush(), model::RunTimeError);

    EXPECT_NO_THROW(b.port.trySend("Please notify SYSOP\r\n"));
    EXPECT_NO_THROW(b.port.flush());
    EXPECT_FALSE(b.port.outputPending());
    EXPECT_NO_THROW(b.port.close());
    EXPECT_NO_THROW(b.port.finish());
    EXPECT_TRUE(b.port.closed());
    EXPECT_TRUE(line.isClosed);
    EXPECT_EQ(line.failures, 1);
}

}  // namespace
}  // namespace vantrell::runtime

namespace vantrell::runtime {
namespace {

// A line whose CTS is always on: a pty, a pipe or a socket.
class FakeStreamLine : public FakeLine {
public:
    bool hasModemLines() const override { return false; }
};

TEST(BufferedSerialPortTest, TheBufferIsSizedForTheLineKind) {
    Buffered modem;
    Buffered stream(std::make_unique<FakeStreamLine>());
    EXPECT_EQ(modem.port.sendBufferBytes(), BufferedSerialPort::kModemLineSendBuffer);
    EXPECT_EQ(stream.port.sendBufferBytes(), BufferedSerialPort::kStreamSendBuffer);
    EXPECT_EQ(modem.port.sendRoom().size(), BufferedSerialPort::kModemLineSendBuffer - 1);
    EXPECT_EQ(stream.port.sendRoom().size(), BufferedSerialPort::kStreamSendBuffer - 1);
}

// Sends of every kind, mixed, through a line that takes a little at each
// write: every byte goes out once, in order, and a full buffer takes nothing
// until the line has taken some.
TEST(BufferedSerialPortTest, EveryWayOfSendingKeepsTheOrderThroughPartialWrites) {
    Buffered b(std::make_unique<FakeStreamLine>());
    b.line->room = 1500;
    std::string expected;
    std::size_t next = 0;
    const auto text = [&next](std::size_t length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + (next++ % 26));
        return bytes;
    };
    for (int round = 0; round < 400; ++round) {
        const std::string piece = text(static_cast<std::size_t>(round % 7 == 0 ? 5000 : 90));
        switch (round % 3) {
            case 0:
                for (std::size_t at = 0; at < piece.size();) {
                    const std::size_t took = b.port.trySend(std::string_view(piece).substr(at));
                    if (took == 0) b.port.flush();
                    at += took;
                }
                break;
            case 1:
            case 2: {
                // In the room as it is, or (2) after handing the line what it takes.
                std::span<char> room = b.port.sendRoom();
                if (round % 3 == 2 && room.size() < piece.size()) {
                    b.port.flush();
                    room = b.port.sendRoom();
                }
                if (room.size() < piece.size()) continue;  // refused whole: nothing of it went in
                std::copy(piece.begin(), piece.end(), room.begin());
                b.port.sendFilled(piece.size());
                break;
            }
        }
        expected += piece;
    }
    b.line->room = 1 << 30;
    b.port.flush();
    EXPECT_EQ(b.line->sent.size(), expected.size());
    EXPECT_TRUE(b.line->sent == expected) << "bytes lost, doubled or out of order";
}

// A UART's line filled in place: no write goes before the bytes, and the
// look before the next send reads CTS again, as after trySend.
TEST(BufferedSerialPortTest, RoomFilledOnAModemLineIsReadAgainBeforeTheNextSend) {
    Buffered b;
    b.line->room = 0;
    b.port.trySend("held");
    b.port.modemStatus();  // the send's own check
    b.port.modemStatus();  // the next send's look, kept
    const int reads = b.line->statusReads;
    b.port.modemStatus();
    EXPECT_EQ(b.line->statusReads, reads) << "no send since: the copy stands";
    const std::span<char> room = b.port.sendRoom();
    EXPECT_EQ(b.line->writes, 0) << "a write came before the room";
    ASSERT_GE(room.size(), 4u);
    std::copy_n("text", 4, room.begin());
    b.port.sendFilled(4);
    for (int look = 0; look < 3; ++look) b.port.modemStatus();
    EXPECT_EQ(b.line->statusReads, reads + 2) << "the looks after the fill were not read afresh";
    b.line->room = 1 << 20;
    b.port.flush();
    EXPECT_EQ(b.line->sent, "heldtext");
}

}  // namespace
}  // namespace vantrell::runtime
