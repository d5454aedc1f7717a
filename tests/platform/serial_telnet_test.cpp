#include "platform/line/serial_telnet.hpp"

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "model/errors.hpp"
#include "platform/base/descriptor.hpp"
#include "support/telnet_client.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using runtime::SerialPort;
using testing::TelnetClient;
namespace msr = runtime::msr;
namespace {

std::string allBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// The door's line over a real TCP connection, with a telnet client at the
// caller's end. Both ends run in the test's thread: each wait pumps both.
class TelnetLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A vanished caller must never raise SIGPIPE, also where it is not
        // ignored (the door ignores it; this test does not).
        std::signal(SIGPIPE, SIG_DFL);
        const auto [clientFd, serverFd] = testing::loopbackTcpPair();
        doorFd = serverFd;
        client = std::make_unique<TelnetClient>(clientFd);
        line = openTelnetSerialPort(doorFd, doorFd);
    }

    void TearDown() override {
        line.reset();
        ::close(doorFd);
    }

    // Pumps the client and lets the door read until `done` holds.
    bool exchange(const std::function<bool()>& done,
                  std::chrono::milliseconds patience = std::chrono::milliseconds(10'000)) {
        return client->waitUntil(
            [&] {
                line->bytesWaiting();
                return done();
            },
            patience);
    }

    void sendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t taken = line->trySend(bytes);
            bytes.remove_prefix(taken);
            if (taken == 0) client->pump(10);
        }
    }

    // Lets both ends run for a moment, for what must not happen.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            line->bytesWaiting();
            client->pump(10);
        }
    }

    std::string takeAll() {
        std::string taken;
        while (line->bytesWaiting() > 0) taken += static_cast<char>(line->takeByte());
        return taken;
    }

    int doorFd = -1;
    std::unique_ptr<TelnetClient> client;
    std::unique_ptr<SerialPort> line;
};

TEST_F(TelnetLineTest, OffersEchoGoAheadSuppressionAndBinaryBothWays) {
    // The offer is the first thing on the wire, before any data.
    ASSERT_TRUE(client->waitUntil([&] { return client->raw().size() >= 12; }));
    EXPECT_EQ(client->raw(), std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12));
    // The client's agreement is taken as such: nothing is sent again and
    // nothing of it reaches the door as data.
    settle();
    EXPECT_EQ(takeAll(), "");
    EXPECT_EQ(client->raw().size(), 12u) << "an agreed option is not offered twice";
    EXPECT_EQ(line->modemStatus(), msr::kCts | msr::kDsr | msr::kDcd);
    // Each echo goes out at once, not held for the next key.
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(doorFd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(TelnetLineTest, EveryByteArrivesUnchangedWith255Doubled) {
    const std::string bytes = allBytes() + "\xff\xff" + allBytes();
    sendAll(bytes);
    ASSERT_TRUE(client->waitUntil([&] { return client->data().size() >= bytes.size(); }));
    EXPECT_EQ(client->data(), bytes);
    // On the wire: the offer, then the data with each 255 as two.
    const std::string wire = client->raw().substr(12);
    EXPECT_EQ(wire.size(), bytes.size() + 4);
    EXPECT_EQ(wire.substr(255, 3), "\xff\xff\xff");
}

TEST_F(TelnetLineTest, NegotiationNeverReachesTheDoorAsData) {
    ASSERT_TRUE(client->waitUntil([&] { return client->raw().size() >= 12; }));
    client->send("a");
    // A window size and a terminal type the door did not ask for, a command
    // and a typed 255 between the keys.
    client->offer(TELNET_WILL, TELNET_TELOPT_NAWS);
    client->subnegotiate(TELNET_TELOPT_NAWS, std::string("\x00\x50\x00\x19", 4));
    client->offer(TELNET_WILL, TELNET_TELOPT_TTYPE);
    client->sendRaw("\xff\xf6");  // are you there
    client->send("b\xff");
    std::string received;
    ASSERT_TRUE(exchange([&] {
        received += takeAll();
        return received.size() >= 3;
    }));
    EXPECT_EQ(received, "ab\xff");
    // Refused, as the door has no use for them.
    const auto refused = [&](const char* command) { return client->raw().find(command) != std::string::npos; };
    EXPECT_TRUE(exchange([&] { return refused("\xff\xfe\x1f") && refused("\xff\xfe\x18"); }))
        << "IAC DONT NAWS, IAC DONT TTYPE";
}

TEST_F(TelnetLineTest, EnterIsOneCarriageReturnHoweverTheClientEndsIt) {
    struct Case {
        std::string sent;
        std::string taken;
    };
    const Case cases[] = {
        {std::string("x\r\0", 3), "x\r"},
        {"x\r\n", "x\r"},
        {"\r\r\n", "\r\r"},
        {"x\n", "x\n"},
        // A NUL that follows no CR is a byte like any other.
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        client->sendRaw(c.sent);
        std::string received;
        exchange([&] {
            received += takeAll();
            return received.size() >= c.taken.size();
        });
        EXPECT_EQ(received, c.taken) << ::testing::PrintToString(c.sent);
    }
    // A CR NUL split across two reads is still one CR.
    client->sendRaw("y\r");
    std::string received;
    exchange([&] {
        received += takeAll();
        return received.size() >= 2;
    });
    client->sendRaw(std::string("\0z", 2));
    exchange([&] {
        received += takeAll();
        return received.size() >= 3;
    });
    EXPECT_EQ(received, "y\rz");
}

TEST_F(TelnetLineTest, AFullSocketHoldsTheSenderBackAndLosesNothing) {
    // Small socket buffers, so that the client's not reading shows soon.
    const int small = 16 * 1024;
    ASSERT_EQ(::setsockopt(doorFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // Each 255 encoded as two, each other byte as one: wherever the socket
    // cuts a write short, some cut falls inside a doubled 255.
    std::string chunk;
    while (chunk.size() < 8192)
        chunk +=
            "\xff"
            "a";
    std::string sent;
    for (int round = 0; round < 400 && sent.size() < (1u << 22); ++round) {
        const std::size_t taken = line->trySend(chunk);
        if (taken == 0) break;
        sent.append(chunk, 0, taken);
    }
    EXPECT_EQ(line->trySend(chunk), 0u) << "a client that reads nothing fills the socket";
    // The client reads again; the rest goes as the socket takes it.
    const std::string tail = "end\xff";
    sendAll(tail);
    sent += tail;
    ASSERT_TRUE(client->waitUntil([&] { return client->data().size() >= sent.size(); }));
    EXPECT_EQ(client->data().size(), sent.size());
    EXPECT_TRUE(client->data() == sent) << "the bytes arrive in order, each 255 once";
}

TEST_F(TelnetLineTest, AReplyTheFullSocketCouldNotTakeGoesOutWhenItHasRoom) {
    ASSERT_TRUE(client->waitUntil([&] { return client->raw().size() >= 12; }));
    const int small = 16 * 1024;
    ASSERT_EQ(::setsockopt(doorFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const std::string chunk(4096, 'a');
    // Full until the client reads: a send that found no room is tried again
    // a while later, as the client's kernel may hold its acknowledgements
    // back for a moment, and the socket takes more once they arrive.
    std::size_t sent = 0;
    for (int round = 0, refused = 0; round < 1000 && refused < 5; ++round) {
        const std::size_t taken = line->trySend(chunk);
        sent += taken;
        refused = taken == 0 ? refused + 1 : 0;
        if (taken == 0) ::usleep(20'000);
    }
    ASSERT_EQ(line->trySend(chunk), 0u) << "a client that reads nothing fills the socket";
    // The caller offers a window size while the door's socket is full: the
    // refusal cannot be written yet.
    client->offer(TELNET_WILL, TELNET_TELOPT_NAWS);
    for (int i = 0; i < 100 && !line->outputPending(); ++i) {
        line->bytesWaiting();
        ::usleep(1000);
    }
    EXPECT_TRUE(line->outputPending()) << "the refusal waits for room";
    // The door has nothing more to send; its wait flushes when there is room.
    ASSERT_TRUE(client->waitUntil([&] {
        line->flush();
        return client->raw().find("\xff\xfe\x1f") != std::string::npos;
    })) << "IAC DONT NAWS arrives without any more output";
    EXPECT_FALSE(line->outputPending());
    EXPECT_EQ(client->data().size(), sent);
}

TEST_F(TelnetLineTest, ASubnegotiationOfAnyLengthIsDroppedWhole) {
    ASSERT_TRUE(client->waitUntil([&] { return client->raw().size() >= 12; }));
    struct Case {
        const char* what;
        std::string body;  // between IAC SB and IAC SE, as it goes on the wire
    };
    std::string withIacs;
    while (withIacs.size() < 30'000) withIacs += "xy\xff\xff";
    const Case cases[] = {
        {"a short one", std::string("\x18\x00VT100", 7)},
        {"just under the decoder's buffer", std::string(16 * 1024 - 2, 'q')},
        {"just over it", std::string(16 * 1024 + 1, 'q')},
        {"20,000 bytes", std::string(20'000, 'q')},
        {"a doubled 255 every few bytes", "\x18" + withIacs},
        {"100,000 bytes", std::string(100'000, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wire = "a\xff\xfa" + c.body + "\xff\xf0" + "b";
        // In pieces of a few sizes, so that reads cut it everywhere, the
        // door reading between them.
        for (std::size_t at = 0, size = 1; at < wire.size(); at += size, size = size * 7 % 4093 + 1) {
            client->sendRaw(wire.substr(at, size));
            line->bytesWaiting();
        }
        std::string received;
        exchange([&] {
            received += takeAll();
            return received.size() >= 2;
        });
        settle();
        received += takeAll();
        EXPECT_TRUE(received == "ab") << received.size() << " bytes reached the door as data";
        EXPECT_NE(line->modemStatus() & msr::kDcd, 0) << "the call goes on";
    }
}

TEST_F(TelnetLineTest, AClosedOrResetConnectionIsALostCarrier) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        if (reset) {
            TearDown();
            SetUp();
        }
        client->send("hi");
        ASSERT_TRUE(exchange([&] { return line->bytesWaiting() == 2; }));
        client->close(reset);
        // Sends after the caller went neither fail nor kill the door.
        for (int i = 0; i < 50 && (line->modemStatus() & msr::kDcd) != 0; ++i) {
            line->trySend("after the hang-up");
            ::usleep(10'000);
        }
        EXPECT_EQ(line->modemStatus() & msr::kDcd, 0);
        EXPECT_EQ(line->inputFd(), -1);
        EXPECT_EQ(line->trySend("more"), 4u);
        // What came before the hang-up is still there to be taken.
        EXPECT_EQ(takeAll(), "hi");
        line->close();
        line->finish();
    }
}

TEST_F(TelnetLineTest, FinishGivesTheSocketBackBlockingAndOpen) {
    const int before = ::fcntl(doorFd, F_GETFL);
    sendAll("bye");
    line->close();
    line->finish();
    EXPECT_EQ(::fcntl(doorFd, F_GETFL), before & ~O_NONBLOCK);
    ASSERT_TRUE(client->waitUntil([&] { return client->data() == "bye"; }));
    // The board still has the caller.
    EXPECT_EQ(::send(doorFd, "!", 1, MSG_NOSIGNAL), 1);
}

// A line that takes at most `most` bytes per send, as a nearly full socket
// does, and keeps what it took. What the caller sends comes from `reads`,
// one read each.
class StingyLine final : public SerialPort {
public:
    explicit StingyLine(std::string& wire, std::size_t most) : wire_(wire), most_(most) {}
    std::size_t trySend(std::string_view bytes) override {
        const std::size_t taken = std::min(bytes.size(), most_);
        wire_.append(bytes.substr(0, taken));
        return taken;
    }
    std::size_t bytesWaiting() override {
        while (!reads.empty() && reads.front().empty()) reads.pop_front();
        return reads.empty() ? 0 : reads.front().size();
    }
    std::uint8_t takeByte() override {
        const auto byte = static_cast<std::uint8_t>(reads.front().front());
        reads.front().erase(0, 1);
        return byte;
    }
    std::uint8_t modemStatus() override { return msr::kDcd; }
    std::uint8_t modemControl() override { return 0; }
    void setModemControl(std::uint8_t) override {}
    void close() override {}
    bool closed() const override { return false; }
    int inputFd() const override { return -1; }
    int outputFd() const override { return -1; }

    void setMost(std::size_t most) { most_ = most; }
    std::deque<std::string> reads;

private:
    std::string& wire_;
    std::size_t most_;
};

// 255 doubled, as the wire has it.
std::string encoded(std::string_view data) {
    std::string wire;
    for (const char c : data) wire += c == '\xff' ? std::string("\xff\xff") : std::string(1, c);
    return wire;
}

TEST(TelnetEncodingTest, AWriteCutInsideADoubled255LosesNothing) {
    const std::string data = std::string(
                                 "\xff"
                                 "a\xff\xff"
                                 "b") +
                             allBytes();
    const std::string expected = encoded(data);
    for (const std::size_t most : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        std::string wire;
        const std::unique_ptr<SerialPort> telnet = telnetOver(std::make_unique<StingyLine>(wire, most));
        const std::size_t offer = wire.size();
        std::string_view rest = data;
        for (std::size_t sends = 0; !rest.empty() && sends < 4 * expected.size(); ++sends) {
            rest.remove_prefix(telnet->trySend(rest));
        }
        EXPECT_TRUE(rest.empty()) << "the line took every byte in the end";
        EXPECT_EQ(wire.substr(offer), expected) << "at most " << most << " bytes a write";
    }
}

// Sends all of `data` in the pieces the line takes; false when it stops
// taking any.
bool sendThrough(SerialPort& telnet, std::string_view data) {
    for (int idle = 0; !data.empty() && idle < 100;) {
        const std::size_t taken = telnet.trySend(data);
        data.remove_prefix(taken);
        idle = taken == 0 ? idle + 1 : 0;
    }
    return data.empty();
}

TEST(TelnetEncodingTest, A255AtTheEdgeOfTheSendBufferGoesOutOnceDoubled) {
    // The send buffer holds 64 KiB of the wire: a 255 just before, at and
    // after its end, each written whole or cut by a short write there.
    constexpr std::size_t kBuffer = 64 * 1024;
    for (const std::size_t at : {kBuffer - 2, kBuffer - 1, kBuffer, kBuffer + 1}) {
        std::string data(kBuffer + 300, 'q');
        data[at] = '\xff';
        data[at + 1] = '\xff';
        for (const std::size_t most : {std::size_t{1} << 30, at + 1, at + 2, at + 3, std::size_t{4093}}) {
            SCOPED_TRACE(::testing::Message() << "255 at " << at << ", writes of at most " << most);
            std::string wire;
            const std::unique_ptr<SerialPort> telnet = telnetOver(std::make_unique<StingyLine>(wire, most));
            const std::size_t offer = wire.size();
            ASSERT_TRUE(sendThrough(*telnet, data));
            EXPECT_TRUE(wire.substr(offer) == encoded(data));
            EXPECT_FALSE(telnet->outputPending());
        }
    }
}

TEST(TelnetEncodingTest, RepliesHeldByAFullLineGoOutWholeBeforeTheNextData) {
    std::string wire;
    auto stingy = std::make_unique<StingyLine>(wire, std::size_t{1} << 30);
    StingyLine& line = *stingy;
    const std::unique_ptr<SerialPort> telnet = telnetOver(std::move(stingy));
    const std::size_t offer = wire.size();
    ASSERT_EQ(telnet->trySend("a\xff"), 2u);
    // The line is full when the caller offers a window size and a terminal
    // type: both refusals wait, and no data goes ahead of them.
    line.setMost(0);
    line.reads.push_back("\xff\xfb\x1f\xff\xfb\x18");
    telnet->bytesWaiting();
    EXPECT_TRUE(telnet->outputPending());
    EXPECT_EQ(telnet->trySend("bc"), 0u);
    // Room for part of the refusals only: still no data taken.
    line.setMost(4);
    EXPECT_EQ(telnet->trySend("bc"), 0u);
    line.setMost(std::size_t{1} << 30);
    EXPECT_EQ(telnet->trySend("bc"), 2u);
    EXPECT_FALSE(telnet->outputPending());
    EXPECT_EQ(wire.substr(offer),
              "a\xff\xff\xff\xfe\x1f\xff\xfe\x18"
              "bc");
}

TEST(TelnetDecodingTest, DataAroundCommandsArrivesAsTypedWhereverTheReadsAreCut) {
    struct Case {
        const char* what;
        std::string wire;   // what the caller sends
        std::string taken;  // what the door takes of it
        std::string replies;
    };
    const Case cases[] = {
        {"a run split by negotiation",
         "abc\xff\xfb\x1f"
         "def",
         "abcdef", "\xff\xfe\x1f"},
        {"a negotiation between CR and its NUL", std::string("x\r\xff\xfd\x01\0y", 7), "x\ry", ""},
        {"a subnegotiation between CR and its LF", "x\r\xff\xfa\x18VT\xff\xf0\ny", "x\ry", ""},
        {"a typed 255 after a CR", "\r\xff\xff\n", "\r\xff\n", ""},
        {"a typed 255 in a run",
         "ab\xff\xff"
         "cd",
         "ab\xff"
         "cd",
         ""},
        {"a command after IAC within a subnegotiation ends it",
         "a\xff\xfa\x1fzz\xff\xfd\x18"
         "b",
         "ab", "\xff\xfc\x18"},
        {"CR at the end of one run, LF after a command", "\r\xff\xf1\n\r", "\r\r", ""},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            SCOPED_TRACE(::testing::Message() << c.what << ", reads cut after " << cut << " bytes");
            std::string wire;
            auto stingy = std::make_unique<StingyLine>(wire, std::size_t{1} << 30);
            stingy->reads = {c.wire.substr(0, cut), c.wire.substr(cut)};
            const std::unique_ptr<SerialPort> telnet = telnetOver(std::move(stingy));
            const std::size_t offer = wire.size();
            std::string taken;
            for (int read = 0; read < 3; ++read)
                while (telnet->bytesWaiting() > 0) taken += static_cast<char>(telnet->takeByte());
            EXPECT_EQ(taken, c.taken);
            EXPECT_EQ(wire.substr(offer), c.replies);
        }
    }
}

// A caller that sends IAC DO TTYPE without end and reads nothing until told
// to: what the door took of it, and what it wrote once it could.
class AskingLine final : public SerialPort {
public:
    std::size_t trySend(std::string_view bytes) override {
        if (!reading) return 0;
        wire.append(bytes);
        return bytes.size();
    }
    std::size_t bytesWaiting() override { return 4096; }
    std::uint8_t takeByte() override { return static_cast<std::uint8_t>("\xff\xfd\x18"[taken++ % 3]); }
    std::uint8_t modemStatus() override { return msr::kDcd; }
    std::uint8_t modemControl() override { return 0; }
    void setModemControl(std::uint8_t) override {}
    void close() override {}
    bool closed() const override { return false; }
    int inputFd() const override { return 5; }
    int outputFd() const override { return 6; }

    bool reading = false;
    std::size_t taken = 0;
    std::string wire;
};

TEST(TelnetRepliesTest, ACallerWhoAsksWithoutReadingIsHeldBackAndGetsEveryRefusal) {
    auto asking = std::make_unique<AskingLine>();
    AskingLine& caller = *asking;
    const std::unique_ptr<SerialPort> telnet = telnetOver(std::move(asking));
    for (int round = 0; round < 1000; ++round) telnet->bytesWaiting();
    // The refusals wait for the caller; past a few kilobytes of them the
    // door reads no more, and does not wait for input it will not read.
    EXPECT_LT(caller.taken, std::size_t{16 * 1024}) << "the door read on, holding every refusal";
    EXPECT_EQ(telnet->inputFd(), -1);
    EXPECT_TRUE(telnet->outputPending());
    // The caller reads: every whole ask it made is refused once, whole.
    caller.reading = true;
    telnet->flush();
    EXPECT_FALSE(telnet->outputPending());
    EXPECT_EQ(telnet->inputFd(), 5) << "the caller's input is waited on again";
    const std::string offer("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12);
    std::string expected = offer;
    for (std::size_t i = 0; i < caller.taken / 3; ++i) expected += "\xff\xfc\x18";
    EXPECT_EQ(caller.wire.size(), expected.size());
    EXPECT_TRUE(caller.wire == expected) << "the offer, then IAC WONT TTYPE for each ask";
}

// A caller that starts a subnegotiation and goes on with it for `body`
// bytes (without end when there is no limit) before ending it and typing
// "ab"; each read brings 1 KiB, as the stdio line's do.
class SubnegotiatingLine final : public SerialPort {
public:
    explicit SubnegotiatingLine(std::optional<std::size_t> body) : body_(body) {}
    std::size_t trySend(std::string_view bytes) override { return bytes.size(); }
    std::size_t bytesWaiting() override {
        if (left_ == 0 && (!body_ || taken_ < wholeLength())) {
            left_ = body_ ? std::min<std::size_t>(1024, wholeLength() - taken_) : 1024;
            ++reads;
        }
        return left_;
    }
    std::uint8_t takeByte() override {
        --left_;
        const std::size_t at = taken_++;
        if (at < 3) return static_cast<std::uint8_t>("\xff\xfa\x18"[at]);
        if (!body_ || at < 3 + *body_) return 'q';
        return static_cast<std::uint8_t>(
            "\xff\xf0"
            "ab"[at - 3 - *body_]);
    }
    std::uint8_t modemStatus() override { return msr::kDcd; }
    std::uint8_t modemControl() override { return 0; }
    void setModemControl(std::uint8_t) override {}
    void close() override {}
    bool closed() const override { return false; }
    int inputFd() const override { return 5; }
    int outputFd() const override { return 6; }

    int reads = 0;

private:
    std::size_t wholeLength() const { return 3 + *body_ + 4; }
    std::optional<std::size_t> body_;
    std::size_t left_ = 0;
    std::size_t taken_ = 0;
};

// What is all subnegotiation leaves the door nothing to take, and the door
// then sleeps until the socket wakes it: a look must not stop at one read of
// it, or a long one costs a wakeup per read. Nor may it read on for ever:
// past a bound the line rests until the door's next wait has passed, so an
// endless one is read at the pace of the door's waits, as fast as the caller
// sends it.
TEST(TelnetDecodingTest, ASubnegotiationIsReadOnAtEachLookAndPacedByTheWaits) {
    {
        SCOPED_TRACE("1 MiB of subnegotiation, then typing");
        auto caller = std::make_unique<SubnegotiatingLine>(std::size_t{1} << 20);
        const SubnegotiatingLine& line = *caller;
        const std::unique_ptr<SerialPort> telnet = telnetOver(std::move(caller));
        int waits = 0;
        while (telnet->bytesWaiting() == 0 && waits < 2000) {
            telnet->waited();
            ++waits;
        }
        EXPECT_LE(waits, 20) << "waits before the typing came, reading " << line.reads << " times";
        std::string taken;
        while (telnet->bytesWaiting() > 0) taken += static_cast<char>(telnet->takeByte());
        EXPECT_EQ(taken, "ab");
        EXPECT_EQ(telnet->inputFd(), 5);
    }
    {
        SCOPED_TRACE("a subnegotiation without end");
        auto caller = std::make_unique<SubnegotiatingLine>(std::nullopt);
        const SubnegotiatingLine& line = *caller;
        const std::unique_ptr<SerialPort> telnet = telnetOver(std::move(caller));
        for (int wait = 1; wait <= 3; ++wait) {
            SCOPED_TRACE("after wait " + std::to_string(wait));
            const int before = line.reads;
            EXPECT_EQ(telnet->bytesWaiting(), 0u);
            EXPECT_GE(line.reads - before, 16) << "a look reads on";
            // Looks before the next wait read nothing more, and the wait
            // does not wake for the socket.
            const int read = line.reads;
            for (int look = 0; look < 100; ++look) EXPECT_EQ(telnet->bytesWaiting(), 0u);
            EXPECT_EQ(line.reads, read);
            EXPECT_EQ(telnet->inputFd(), -1);
            telnet->waited();
            EXPECT_EQ(telnet->inputFd(), 5);
        }
        EXPECT_NE(telnet->modemStatus() & msr::kDcd, 0) << "the call goes on";
    }
}

TEST(TelnetLineOpenTest, ADescriptorThatIsNotOpenIsBadFileNumber) {
    try {
        openTelnetSerialPort(1000, 1000);
        ADD_FAILURE() << "opened";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, model::kBadFileNumber);
    }
    EXPECT_FALSE(isSocket(1000));
    EXPECT_FALSE(isSocket(-1));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_FALSE(isSocket(ends[0]));
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace vantrell::platform
