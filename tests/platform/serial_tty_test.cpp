/*
 * Drives the serial ports made by openTtySerialPort and adoptTtySerialPort over real
 * pseudo-terminals, so no hardware is needed. The test keeps the pty master and plays the remote
 * end, while the port works on the slave: bytes written on one side come out on the other, and
 * closing the master is the hang-up. The fixture tests share one setup of caller and opened port;
 * the open and adopt tests build their own, because they check terminal modes, descriptor flags
 * and refusals. Reads go through helpers or polls with a time limit, so a lost byte should end in
 * a failed expectation.
 */
#include "platform/line/serial_tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "model/errors.hpp"
#include "support/serial_line_io.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using model::SerialSettings;
using runtime::SerialPort;
using testing::lineSettings;
using testing::readFor;
using testing::receive;
using testing::sendAll;
using testing::writeAll;
namespace mcr = runtime::mcr;
namespace msr = runtime::msr;
namespace {

using namespace std::chrono_literals;

std::string everyByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Every byte value many times over, 0xFF included.
std::string floodPattern(std::size_t size) {
    // Multiplying by the odd number 7 makes each full block of 256 bytes hold every value once,
    // and i / 256 shifts each block by one against the block before. Byte 0 is 0 while byte 256 is
    // (1792 + 1) & 0xFF = 1, so losing or repeating a whole block still shows up as a difference.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The far side of the line: the test holds the pty master, as a board would.
class PtyCaller {
public:
    // The slave descriptor is closed at once because the port opens the line itself by name. A
    // failure aborts, since gtest's fatal assertions cannot be used in a constructor.
    PtyCaller() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) std::abort();
        ::close(slave);
        slaveName_ = name;
    }
    ~PtyCaller() { hangUp(); }
    PtyCaller(const PtyCaller&) = delete;
    PtyCaller& operator=(const PtyCaller&) = delete;

    const std::string& slaveName() const { return slaveName_; }
    int master() const { return master_; }

    // Resetting master_ to -1 makes a second call harmless. Tests hang up explicitly and the
    // destructor does so again; without the reset, that second close could hit an unrelated
    // descriptor that had been given the same number.
    void hangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void write(const std::string& bytes) const { writeAll(master_, bytes); }
    std::string read(std::size_t count) const { return readFor(master_, count); }

private:
    int master_ = -1;
    std::string slaveName_;
};

class TtyLineTest : public ::testing::Test {
protected:
    // Order matters: the port's initializer needs the caller's slave name, and reverse destruction
    // takes the port down before the master closes.
    PtyCaller caller;
    std::unique_ptr<SerialPort> port = openTtySerialPort(caller.slaveName(), lineSettings());
};

TEST_F(TtyLineTest, SentBytesArriveUnchanged) {
    // The trailing CR and LF mixes would change in length or content if the terminal translated
    // line ends on output.
    const std::string bytes = everyByteValue() + "\r\n\n\r";
    sendAll(*port, bytes);
    EXPECT_EQ(caller.read(bytes.size()), bytes);
}

TEST_F(TtyLineTest, ReceivedBytesArriveInOrderWithMarkEscapesUndone) {
    const std::string bytes = everyByteValue() + "\xFF\xFF\xFF" + "\xFF\x00\x00" + "\r\n";
    caller.write(bytes);
    EXPECT_EQ(receive(*port, bytes.size()), bytes);
    // Nothing may be left over: a stray escape byte would still be waiting here.
    EXPECT_EQ(port->bytesWaiting(), 0u);
}

// Writes as fast as the pty lets it, on its own thread, until all is written.
class FloodingCaller {
public:
    // The master is made non-blocking so that the thread never sits inside write, where it could
    // not see stop_. The thread starts last, once the members that run() uses are set up.
    FloodingCaller(int master, std::string bytes) : master_(master), bytes_(std::move(bytes)) {
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    // A test may end before all bytes are written, so the flag is raised before the join. The
    // thread notices it after at most one poll of 50 ms. The master must still be open until then,
    // which holds because the flood is a local of the test body and the caller belongs to the
    // fixture.
    ~FloodingCaller() {
        stop_ = true;
        thread_.join();
    }
    FloodingCaller(const FloodingCaller&) = delete;
    FloodingCaller& operator=(const FloodingCaller&) = delete;

private:
    void run() {
        std::size_t done = 0;
        while (done < bytes_.size() && !stop_) {
            ssize_t n = ::write(master_, bytes_.data() + done, bytes_.size() - done);
            if (n > 0) {
                // A write may take just part of the rest, so the next one continues from done.
                done += static_cast<std::size_t>(n);
            } else {
                pollfd entry{master_, POLLOUT, 0};
                ::poll(&entry, 1, 50);
            }
        }
    }

    int master_;
    std::string bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(TtyLineTest, FastCallerLosesNothing) {
    const std::string bytes = floodPattern(100 * 1024);
    FloodingCaller flood(caller.master(), bytes);
    // Size is checked first, to tell lost bytes from altered ones. The contents are compared
    // inside EXPECT_TRUE, so a failure does not print 100 KiB of binary.
    const std::string got = receive(*port, bytes.size(), 20000ms);
    ASSERT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "received bytes differ from what the caller sent";
}

TEST_F(TtyLineTest, FloodIsHeldBackInTheKernelNotQueuedInMemory) {
    const std::string bytes = floodPattern(64 * 1024);
    FloodingCaller flood(caller.master(), bytes);
    std::this_thread::sleep_for(200ms);  // let the kernel's buffers fill
    std::size_t waiting = 0;
    // If each look moved more input into the port's own memory, 50 looks would push the count
    // towards the full 65536. The last count has to stay below 8192, and the whole flood must
    // still arrive afterwards.
    for (int call = 0; call < 50; ++call) waiting = port->bytesWaiting();
    EXPECT_LT(waiting, 8192u);
    EXPECT_TRUE(receive(*port, bytes.size(), 20000ms) == bytes);
}

TEST_F(TtyLineTest, OpenLineShowsCarrierAndClearToSend) {
    EXPECT_EQ(port->modemStatus() & (msr::kDcd | msr::kCts | msr::kDsr), msr::kDcd | msr::kCts | msr::kDsr);
}

// Whichever call meets the hang-up first, the line ends up quietly dead.
// A look that found nothing stands for the few looks after it, never for
// long: a door that goes on without waiting still sees the next key, and a
// wait ends it at once.
TEST_F(TtyLineTest, AKeyAfterAnEmptyLookIsSeenWithinAFewLooksOrAtOnceAfterAWait) {
    // Both rounds use the same port, so each has to take its key before the next begins.
    for (const bool afterAWait : {false, true}) {
        SCOPED_TRACE(afterAWait ? "after a wait" : "looking on without one");
        // This is the empty look whose answer may be reused by the looks that follow.
        ASSERT_EQ(port->bytesWaiting(), 0u);
        caller.write("k");
        // Until the pty has handed the byte over, as a wait would see it,
        // without a look of the line's own.
        pollfd input{port->inputFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&input, 1, 2000), 1);
        if (afterAWait) port->waited();
        // Starts at 1 to count the look that finds the key: if the first call sees it, looks stays
        // 1. Without a wait up to 8 are allowed; the cap of 50 turns a key that is never seen into
        // a failure instead of an endless loop.
        int looks = 1;
        while (port->bytesWaiting() == 0 && looks < 50) ++looks;
        EXPECT_LE(looks, afterAWait ? 1 : 8);
        ASSERT_EQ(port->bytesWaiting(), 1u);
        EXPECT_EQ(port->takeByte(), 'k');
    }
}

// After the wait saw a key, its read stands for the looks around the echo;
// a hang-up is still met at the first look after the next wait.
TEST_F(TtyLineTest, AHangUpAfterAKeyIsMetAtTheNextWait) {
    caller.write("k");
    ASSERT_EQ(receive(*port, 1), "k");
    caller.write("j");
    std::this_thread::sleep_for(20ms);
    // waited() is handed the events a poll would have returned, so the test plays the part of the
    // door's wait.
    port->waited(POLLIN);
    EXPECT_NE(port->modemStatus() & msr::kDcd, 0);
    ASSERT_EQ(port->bytesWaiting(), 1u);
    EXPECT_EQ(port->takeByte(), 'j');
    caller.hangUp();
    std::this_thread::sleep_for(20ms);
    port->waited(POLLIN | POLLHUP);
    EXPECT_EQ(port->modemStatus() & msr::kDcd, 0);
    // poll ignores negative descriptors, so -1 takes the dead line out of later waits.
    EXPECT_EQ(port->inputFd(), -1);
}

// Each parameter gets a fresh caller and port from the fixture, so the named call really is the
// first to meet the hang-up.
class TtyHangUpTest : public TtyLineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TtyHangUpTest, HangUpClearsCarrierWithoutErrors) {
    const std::string firstCall = GetParam();
    caller.hangUp();
    if (firstCall == "modemStatus") {
        EXPECT_EQ(port->modemStatus() & msr::kDcd, 0);
    } else if (firstCall == "bytesWaiting") {
        EXPECT_EQ(port->bytesWaiting(), 0u);
    } else {
        // A dead line reports all bytes as taken, 5 of 5 here and 10000 of 10000 below, so a
        // sender that loops until everything is gone still finishes.
        EXPECT_EQ(port->trySend("hello"), 5u);
    }
    // Straight away, so the door's next wait does not spin on POLLHUP.
    EXPECT_EQ(port->inputFd(), -1);
    EXPECT_EQ(port->modemStatus() & msr::kDcd, 0);
    EXPECT_EQ(port->trySend(std::string(10000, 'x')), 10000u);
    EXPECT_EQ(port->bytesWaiting(), 0u);
    port->close();
    port->finish();
}

// The strings select the branch in the test body, where any value not matched there falls through
// to the trySend case.
INSTANTIATE_TEST_SUITE_P(FirstCall, TtyHangUpTest, ::testing::Values("modemStatus", "bytesWaiting", "trySend"));

TEST_F(TtyLineTest, BytesReceivedBeforeTheHangUpCanStillBeTaken) {
    caller.write("bye");
    pollfd entry{port->inputFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    // This look has to come before the hang-up: it makes the port see all three bytes, which must
    // then outlive the loss of carrier.
    ASSERT_EQ(port->bytesWaiting(), 3u);
    caller.hangUp();
    EXPECT_EQ(port->modemStatus() & msr::kDcd, 0);
    EXPECT_EQ(receive(*port, 3), "bye");
    EXPECT_EQ(port->bytesWaiting(), 0u);
}

TEST(TtyOpenTest, LineIsRawLocalAndKeepsDtrOnClose) {
    PtyCaller caller;
    auto port = openTtySerialPort(caller.slaveName(), lineSettings(2400));
    termios line{};
    ASSERT_EQ(::tcgetattr(port->inputFd(), &line), 0);
    // HUPCL would drop DTR on the last close, and CLOCAL makes the terminal ignore the modem
    // status lines.
    EXPECT_EQ(line.c_cflag & HUPCL, 0u);
    EXPECT_EQ(line.c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL));
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
    // With both at zero, a read in raw mode returns at once with whatever is there, even nothing.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B2400));
}

TEST(TtyOpenTest, ModemControlIsAShadowThatCloseZeroesAndFinishKeeps) {
    PtyCaller caller;
    auto port = openTtySerialPort(caller.slaveName(), lineSettings());
    EXPECT_EQ(port->modemControl(), mcr::kDtr | mcr::kRts | mcr::kOut2);
    port->setModemControl(mcr::kDtr);
    EXPECT_EQ(port->modemControl(), mcr::kDtr);
    port->close();
    EXPECT_TRUE(port->closed());
    EXPECT_EQ(port->modemControl(), 0);
    // The value can still be set after close and reads back as written; finish is what has to give
    // up both descriptors.
    port->setModemControl(mcr::kDtr | mcr::kRts);
    EXPECT_EQ(port->modemControl(), mcr::kDtr | mcr::kRts);
    port->finish();
    EXPECT_EQ(port->inputFd(), -1);
    EXPECT_EQ(port->outputFd(), -1);
}

TEST(TtyOpenTest, DevicesThatAreNotALineAreUnavailable) {
    // A writable array, because mkstemp replaces the X characters in place with the name it
    // created.
    char regularFile[] = "/tmp/vantrell-tty-test-XXXXXX";
    int fd = ::mkstemp(regularFile);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A missing path, a character device that is no terminal, and a regular file must all end in
    // the same error number.
    const std::string devices[] = {"/dev/vantrell-no-such-line", "/dev/null", regularFile};
    for (const std::string& device : devices) {
        try {
            openTtySerialPort(device, lineSettings());
            ADD_FAILURE() << device << " opened";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, model::kDeviceUnavailable) << device;
        }
    }
    ::unlink(regularFile);
}

// A DOOR32.SYS serial line: the board's own descriptor on the tty.
TEST(TtyAdoptTest, TheBoardsDescriptorIsTheLineAndIsGivenBackAsItWas) {
    PtyCaller caller;
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    const int boards = ::open(caller.slaveName().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(boards, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(boards, &before), 0);
    const int flagsBefore = ::fcntl(boards, F_GETFL);
    {
        // The inner scope destroys the port before the board's descriptor is compared with its
        // earlier state.
        auto port = adoptTtySerialPort(boards, lineSettings(115200));
        termios line{};
        ASSERT_EQ(::tcgetattr(boards, &line), 0);
        EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200)) << "a speed above 19200 is set as given";
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
        // Telnet would double the 0xFF and make seven bytes; exactly six are expected.
        sendAll(*port, "hello\xff");
        EXPECT_EQ(caller.read(6), "hello\xff") << "no telnet on a serial line";
        caller.write("k");
        EXPECT_EQ(receive(*port, 1), "k");
        port->close();
        port->finish();
    }
    // The board's descriptor stays open, blocking again, with its modes
    // (HUPCL off, so the close that follows keeps DTR).
    EXPECT_EQ(::fcntl(boards, F_GETFL), flagsBefore);
    termios after{};
    ASSERT_EQ(::tcgetattr(boards, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    ::close(boards);
}

// A call that waited would hang the test: the alarm ends it with a word
// instead.
extern "C" void blockedInACall(int) {
    // The handler uses just write and _exit, which are async-signal-safe. The exit status is 2 if
    // even the message could not be written, otherwise 1.
    constexpr char kWord[] = "a read or a write of the line waited\n";
    if (::write(2, kWord, sizeof kWord - 1) < 0) ::_exit(2);
    ::_exit(1);
}

// Another process holding the board's descriptor changes its flags while the
// door waits for a key: no call of the door's waits, the key and the hang-up
// still arrive, and the flags are as that process left them at the end.
TEST(TtyAdoptTest, NoCallWaitsWhateverAnotherProcessDoesToTheFlags) {
    struct Change {
        const char* name;
        bool nonBlocking;
    };
    for (const Change change : {Change{"sets it blocking", false}, Change{"sets it non-blocking", true}}) {
        SCOPED_TRACE(change.name);
        PtyCaller caller;
        const int boards = ::open(caller.slaveName().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(boards, 0);
        auto port = adoptTtySerialPort(boards, lineSettings(115200));
        // A forked child shares the open file description, so its F_SETFL also changes the flags
        // the parent and the port see. It leaves through _exit, so neither the copied port's
        // destructor nor gtest's shutdown runs there.
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            const int flags = ::fcntl(boards, F_GETFL);
            ::fcntl(boards, F_SETFL, change.nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
            ::_exit(0);
        }
        int status = 0;
        // Waiting for the child guarantees the change is in place before the flags are read and
        // the port is used.
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        const int left = ::fcntl(boards, F_GETFL);
        ASSERT_EQ((left & O_NONBLOCK) != 0, change.nonBlocking);

        const auto previous = std::signal(SIGALRM, blockedInACall);
        ::alarm(20);
        EXPECT_EQ(port->bytesWaiting(), 0u) << "nothing typed yet";
        std::size_t sent = 0;
        // The caller reads nothing, so the line fills until trySend takes 0 bytes, the point where
        // a blocking write would hang. Starting took at 1 lets the loop begin, and 16 MiB, or 4096
        // full blocks, bounds it.
        for (std::size_t took = 1; took != 0 && sent < 16 * 1024 * 1024; sent += took)
            took = port->trySend(std::string(4096, 'z'));
        // Input must still get through while the output direction is full.
        caller.write("\r");
        EXPECT_EQ(receive(*port, 1), "\r");
        caller.hangUp();
        EXPECT_EQ(port->modemStatus() & runtime::msr::kDcd, 0);
        port->close();
        port->finish();
        ::alarm(0);
        std::signal(SIGALRM, previous);

        EXPECT_EQ(::fcntl(boards, F_GETFL), left);
        ::close(boards);
    }
}

TEST(TtyAdoptTest, ADescriptorThatIsNoOpenTerminalIsRefused) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    struct Case {
        int fd;
        model::ErrorNumber number;
    };
    // A number not expected to be open and -1 are bad file numbers, whereas the pipe end is open
    // but no terminal, so it gets the other error.
    for (const Case& c : {Case{1000, model::kBadFileNumber}, Case{-1, model::kBadFileNumber},
                          Case{ends[0], model::kDeviceUnavailable}}) {
        try {
            adoptTtySerialPort(c.fd, lineSettings());
            ADD_FAILURE() << c.fd << " taken";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, c.number) << c.fd;
        }
    }
    // pipe() creates blocking ends, so a set O_NONBLOCK here could only come from the refused
    // attempt.
    EXPECT_EQ(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0) << "a refused descriptor is left as it was";
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace vantrell::platform
