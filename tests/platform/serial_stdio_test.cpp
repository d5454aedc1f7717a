#include "platform/line/serial_stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>

#include "model/errors.hpp"
#include "support/serial_line_io.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using runtime::SerialPort;
using testing::readFor;
using testing::receive;
using testing::sendAll;
using testing::writeAll;
namespace mcr = runtime::mcr;
namespace msr = runtime::msr;
namespace {

using namespace std::chrono_literals;

// The wirings differ in how one direction can end alone: pipes by closing an end, a socket pair by
// shutdown, a terminal not at all.
enum class Wiring { kPipes, kSocketPair, kTerminal };

const char* wiringName(Wiring wiring) {
    switch (wiring) {
        case Wiring::kPipes: return "Pipes";
        case Wiring::kSocketPair: return "SocketPair";
        case Wiring::kTerminal: return "Terminal";
    }
    return "Unknown";
}

// GoogleTest finds this function through the enum's namespace and prints the name in its messages
// instead of a bare value.
void PrintTo(Wiring wiring, std::ostream* os) { *os << wiringName(wiring); }

// Setting the caller's variable to -1 makes a second call harmless, which hangUp and the
// destructor rely on after endInput or stopReading has closed one end.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The descriptors a board could hand over, and the caller's ends of them.
class HandedOverLine {
public:
    explicit HandedOverLine(Wiring wiring) : wiring_(wiring) {
        switch (wiring) {
            case Wiring::kPipes: {
                int toDoor[2], fromDoor[2];
                // GoogleTest's fatal assertions cannot be used in a constructor, so a wiring that
                // cannot be made ends the process.
                if (::pipe(toDoor) != 0 || ::pipe(fromDoor) != 0) std::abort();
                doorIn_ = toDoor[0];
                callerWrites_ = toDoor[1];
                callerReads_ = fromDoor[0];
                doorOut_ = fromDoor[1];
                break;
            }
            case Wiring::kSocketPair: {
                int ends[2];
                if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
                doorIn_ = ends[0];
                callerWrites_ = ends[1];
                // The copy gives each role a descriptor of its own to close, but both refer to the
                // same socket end. The other side sees a hang-up only when both are closed.
                callerReads_ = ::dup(ends[1]);
                doorOut_ = ::dup(ends[0]);
                break;
            }
            case Wiring::kTerminal: {
                int master = -1, slave = -1;
                // The door gets the slave, the side that behaves as a terminal; the caller holds
                // the master.
                if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
                doorIn_ = slave;
                doorOut_ = ::dup(slave);
                callerWrites_ = master;
                callerReads_ = ::dup(master);
                break;
            }
        }
    }
    ~HandedOverLine() {
        hangUp();
        closeFd(doorIn_);
        closeFd(doorOut_);
    }
    HandedOverLine(const HandedOverLine&) = delete;
    HandedOverLine& operator=(const HandedOverLine&) = delete;

    int doorIn() const { return doorIn_; }
    int doorOut() const { return doorOut_; }

    void write(const std::string& bytes) const { writeAll(callerWrites_, bytes); }
    std::string read(std::size_t count) const { return readFor(callerReads_, count); }

    void hangUp() {
        closeFd(callerWrites_);
        closeFd(callerReads_);
    }

    // Ends the caller's input but keeps reading; false on a terminal, which
    // has no separate input side.
    bool endInput() {
        if (wiring_ == Wiring::kPipes) {
            closeFd(callerWrites_);
            return true;
        }
        // shutdown acts on the connection, not on one descriptor, so the copy in callerReads_ can
        // still receive.
        if (wiring_ == Wiring::kSocketPair) return ::shutdown(callerWrites_, SHUT_WR) == 0;
        return false;
    }

    // Stops taking the door's output but keeps sending; false where the
    // wiring cannot do that (a terminal has one side only).
    bool stopReading() {
        if (wiring_ == Wiring::kPipes) {
            closeFd(callerReads_);
            return true;
        }
        if (wiring_ == Wiring::kSocketPair) return ::shutdown(callerReads_, SHUT_RD) == 0;
        return false;
    }

private:
    Wiring wiring_;
    int doorIn_ = -1;
    int doorOut_ = -1;
    int callerWrites_ = -1;
    int callerReads_ = -1;
};

std::string everyByteValue() {
    std::string bytes;
    // The counter is an int because an 8-bit one could never reach the 256 that ends the loop.
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

constexpr std::uint8_t kAllLines = msr::kDcd | msr::kCts | msr::kDsr;
// A lost caller takes away DCD alone; CTS and DSR stay on.
constexpr std::uint8_t kCallerGone = msr::kCts | msr::kDsr;

// How the descriptors were before the door took them over.
struct DescriptorState {
    int inFlags = 0;
    int outFlags = 0;
    bool terminal = false;
    termios terminalMode{};

    static DescriptorState of(const HandedOverLine& line) {
        DescriptorState state;
        state.inFlags = ::fcntl(line.doorIn(), F_GETFL);
        state.outFlags = ::fcntl(line.doorOut(), F_GETFL);
        // tcgetattr fails on anything but a terminal, so its result doubles as the check, and
        // terminalMode means something only when terminal is true.
        state.terminal = ::tcgetattr(line.doorIn(), &state.terminalMode) == 0;
        return state;
    }
};

class StdioLineTest : public ::testing::TestWithParam<Wiring> {
protected:
    // The process ignores SIGPIPE; a vanished caller must show up as EPIPE.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // The order of these three members matters. They are initialised from top to bottom, so the
    // state is read after the line exists and before the port changes it. They are destroyed in
    // reverse, so the port goes before its descriptors are closed.
    HandedOverLine line{GetParam()};
    DescriptorState initial = DescriptorState::of(line);
    std::unique_ptr<SerialPort> port = openStdioSerialPort(line.doorIn(), line.doorOut());
};

TEST_P(StdioLineTest, DataGoesBothWaysUnchanged) {
    // The 256 values include the control characters that a terminal in its usual mode acts on, and
    // the tail adds CR and LF in different orders. Any translation or line editing left on would
    // show as a difference.
    const std::string bytes = everyByteValue() + "\r\n\n\r";
    sendAll(*port, bytes);
    EXPECT_EQ(line.read(bytes.size()), bytes);
    line.write(bytes);
    EXPECT_EQ(receive(*port, bytes.size()), bytes);
}

TEST_P(StdioLineTest, CallerHangUpClearsCarrierQuietly) {
    EXPECT_EQ(port->modemStatus(), kAllLines);
    line.write("bye");
    EXPECT_EQ(receive(*port, 3), "bye");
    line.hangUp();
    EXPECT_EQ(port->modemStatus(), kCallerGone);
    // A descriptor whose other end is gone polls as ready every time, so a loop waiting on it
    // would spin; -1 leaves nothing to wait on.
    EXPECT_EQ(port->inputFd(), -1);
    // All 10000 bytes count as taken although nobody receives them, so a loop that sends until
    // everything is taken still ends.
    EXPECT_EQ(port->trySend(std::string(10000, 'x')), 10000u);
    EXPECT_EQ(port->bytesWaiting(), 0u);
}

TEST_P(StdioLineTest, EndOfInputClearsCarrierAfterTheLastBytes) {
    line.write("last words");
    if (!line.endInput()) GTEST_SKIP() << "a terminal has no separate input side";
    // The data and the end of input can both be there before the door's first read. The 10 bytes
    // must come out first, and only then may carrier drop.
    EXPECT_EQ(receive(*port, 10), "last words");
    EXPECT_EQ(port->modemStatus(), kCallerGone);
    EXPECT_EQ(port->inputFd(), -1);
}

TEST_P(StdioLineTest, CallerWhoStopsReadingEndsTheCallWithoutASignal) {
    if (!line.stopReading()) GTEST_SKIP() << "a terminal cannot stop reading on its own";
    // A pipe with no reader says so before anything is sent.
    if (GetParam() == Wiring::kPipes) {
        EXPECT_EQ(port->modemStatus(), kCallerGone);
    }
    std::size_t took = 0;
    // An answer of 0 is tried again, up to 1000 times. The first other answer must be the full 5,
    // not a part of it.
    for (int attempt = 0; attempt < 1000 && took == 0; ++attempt) took = port->trySend("hello");
    EXPECT_EQ(took, 5u);
    EXPECT_EQ(port->modemStatus() & msr::kDcd, 0);
}

// A look that found nothing stands for the few looks after it (the echo of
// one key costs a read less), but never for long: a door that goes on
// without waiting still sees the next key, and a wait ends it at once.
TEST_P(StdioLineTest, AKeyAfterAnEmptyLookIsSeenWithinAFewLooksOrAtOnceAfterAWait) {
    for (const bool afterAWait : {false, true}) {
        SCOPED_TRACE(afterAWait ? "after a wait" : "looking on without one");
        ASSERT_EQ(port->bytesWaiting(), 0u);
        line.write("k");
        int looks = 1;
        if (afterAWait) port->waited();
        while (port->bytesWaiting() == 0 && looks < 50) ++looks;
        EXPECT_LE(looks, afterAWait ? 1 : 8);
        ASSERT_EQ(port->bytesWaiting(), 1u);
        EXPECT_EQ(port->takeByte(), 'k');
    }
}

// The wait's poll is the next look at the input: what it saw is acted on
// without asking again, and an output of its own is still asked.
TEST_P(StdioLineTest, WhatTheWaitSawIsTheNextLook) {
    line.write("k");
    port->waited(POLLIN);
    EXPECT_EQ(port->modemStatus(), kAllLines);
    ASSERT_EQ(port->bytesWaiting(), 1u);
    EXPECT_EQ(port->takeByte(), 'k');

    ASSERT_EQ(port->bytesWaiting(), 0u);
    line.hangUp();
    port->waited(POLLIN | POLLHUP);
    EXPECT_EQ(port->modemStatus(), kCallerGone);
    EXPECT_EQ(port->inputFd(), -1);
}

TEST_P(StdioLineTest, AReaderThatWentIsSeenAlsoWhenTheWaitSawOnlyInput) {
    if (!line.stopReading()) GTEST_SKIP() << "a terminal cannot stop reading on its own";
    if (GetParam() != Wiring::kPipes) GTEST_SKIP() << "only a pipe says so before anything is sent";
    line.write("k");
    port->waited(POLLIN);
    EXPECT_EQ(port->modemStatus(), kCallerGone);
}

TEST_P(StdioLineTest, FinishGivesTheDescriptorsBackAsTheyWere) {
    // The board's open files are shared with it: the door leaves their flags
    // alone even while it runs.
    ASSERT_EQ(initial.inFlags & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(line.doorIn(), F_GETFL), initial.inFlags);
    EXPECT_EQ(::fcntl(line.doorOut(), F_GETFL), initial.outFlags);
    if (initial.terminal) {
        ASSERT_NE(initial.terminalMode.c_lflag & ICANON, 0u);
        termios during{};
        ASSERT_EQ(::tcgetattr(line.doorIn(), &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(during.c_oflag & OPOST, 0u);
        EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    }

    port->finish();
    EXPECT_EQ(::fcntl(line.doorIn(), F_GETFL), initial.inFlags);
    EXPECT_EQ(::fcntl(line.doorOut(), F_GETFL), initial.outFlags);
    if (initial.terminal) {
        termios after{};
        ASSERT_EQ(::tcgetattr(line.doorIn(), &after), 0);
        EXPECT_EQ(after.c_lflag, initial.terminalMode.c_lflag);
        EXPECT_EQ(after.c_oflag, initial.terminalMode.c_oflag);
        EXPECT_EQ(after.c_iflag, initial.terminalMode.c_iflag);
    }
    EXPECT_EQ(port->inputFd(), -1);
    EXPECT_EQ(port->outputFd(), -1);
}

// A call that waited would hang the test: the alarm ends it with a word
// instead.
extern "C" void blockedInACall(int) {
    constexpr char kWord[] = "a read or a write of the line waited\n";
    if (::write(2, kWord, sizeof kWord - 1) < 0) ::_exit(2);
    ::_exit(1);
}

// Another process holding the same open files (a sysop's terminal multiplexer,
// the board) changes their flags while the door waits at its prompt: the
// door's reads and writes still never wait, the caller's ENTER and hang-up
// still arrive, and at the end the flags are as that process left them.
TEST_P(StdioLineTest, NoCallWaitsWhateverAnotherProcessDoesToTheFlags) {
    struct Change {
        const char* name;
        bool nonBlocking;
    };
    for (const Change change : {Change{"sets them blocking", false}, Change{"sets them non-blocking", true}}) {
        SCOPED_TRACE(change.name);
        HandedOverLine board(GetParam());
        std::unique_ptr<SerialPort> door = openStdioSerialPort(board.doorIn(), board.doorOut());
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            for (const int fd : {board.doorIn(), board.doorOut()}) {
                const int flags = ::fcntl(fd, F_GETFL);
                ::fcntl(fd, F_SETFL, change.nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        const int inLeft = ::fcntl(board.doorIn(), F_GETFL);
        const int outLeft = ::fcntl(board.doorOut(), F_GETFL);
        ASSERT_EQ((inLeft & O_NONBLOCK) != 0, change.nonBlocking);

        const auto previous = std::signal(SIGALRM, blockedInACall);
        ::alarm(20);
        EXPECT_EQ(door->bytesWaiting(), 0u) << "nothing typed yet";
        std::size_t sent = 0;
        for (std::size_t took = 1; took != 0 && sent < 16 * 1024 * 1024; sent += took)
            took = door->trySend(std::string(4096, 'z'));
        board.write("\r");
        EXPECT_EQ(receive(*door, 1), "\r");
        board.hangUp();
        EXPECT_EQ(door->modemStatus() & msr::kDcd, 0);
        door->close();
        door->finish();
        ::alarm(0);
        std::signal(SIGALRM, previous);

        EXPECT_EQ(::fcntl(board.doorIn(), F_GETFL), inLeft);
        EXPECT_EQ(::fcntl(board.doorOut(), F_GETFL), outLeft);
    }
}

// The last argument names each instance after its wiring, as in DataGoesBothWaysUnchanged/Pipes.
// GoogleTest accepts only letters, digits and underscores there, so wiringName must return no
// spaces.
INSTANTIATE_TEST_SUITE_P(Wirings, StdioLineTest,
                         ::testing::Values(Wiring::kPipes, Wiring::kSocketPair, Wiring::kTerminal),
                         [](const ::testing::TestParamInfo<Wiring>& testCase) {
                             return std::string(wiringName(testCase.param));
                         });

// A caller's terminal handed over with HUPCL set gets its modes back without
// it, so the board's last close of the line never drops DTR.
TEST(StdioLineTerminalTest, FinishLeavesHangUpOnCloseOff) {
    HandedOverLine line(Wiring::kTerminal);
    termios before{};
    ASSERT_EQ(::tcgetattr(line.doorIn(), &before), 0);
    before.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(line.doorIn(), TCSANOW, &before), 0);
    // tcsetattr reports success when it could make any of the changes, so the modes are read back
    // to be sure that HUPCL was really set.
    ASSERT_EQ(::tcgetattr(line.doorIn(), &before), 0);
    ASSERT_NE(before.c_cflag & HUPCL, 0u);
    auto port = openStdioSerialPort(line.doorIn(), line.doorOut());
    port->finish();
    termios after{};
    ASSERT_EQ(::tcgetattr(line.doorIn(), &after), 0);
    // The whole field is compared, so HUPCL must be the only control mode that changes.
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~tcflag_t{HUPCL});
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(StdioLineModemControlTest, ModemControlIsOnlyAShadow) {
    HandedOverLine line(Wiring::kPipes);
    auto port = openStdioSerialPort(line.doorIn(), line.doorOut());
    EXPECT_EQ(port->modemControl(), mcr::kDtr | mcr::kRts | mcr::kOut2);
    port->setModemControl(0);
    EXPECT_EQ(port->modemStatus(), kAllLines);  // no DTR drop on a pipe
    port->close();
    EXPECT_TRUE(port->closed());
    EXPECT_EQ(port->modemControl(), 0);
    // The register still keeps what is written to it after the port is closed.
    port->setModemControl(mcr::kDtr);
    EXPECT_EQ(port->modemControl(), mcr::kDtr);
}

TEST(StdioLineOpenTest, BadDescriptorIsRefused) {
    try {
        // Only the input descriptor is bad, and the open itself must throw, not a later read.
        openStdioSerialPort(-1, 1);
        ADD_FAILURE() << "opened descriptor -1";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, model::kBadFileNumber);
    }
}

}  // namespace
}  // namespace vantrell::platform
