// The caller's line as real callers use it: modem lines that change while the
// pty stays open (through the modem-line shim), a caller who reads slowly or
// not at all, and the line's modes after the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/watched_screen.hpp"
#include "support/line_collector.hpp"
#include "support/modem_shim_control.hpp"

namespace {

using namespace vantrell::e2e;
using namespace std::chrono_literals;

const std::string kContinue = "] to continue...";
const std::string kCarrierNotice = "Carrier Dropped - Returning to Night Owl BBS";

// The caller's end of a pty that reads as fast as the test lets it: `chunk`
// bytes at a time with `pause` between reads, or nothing while held.
class PacedCaller {
public:
    PacedCaller() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("pty");
        slave_ = ::ptsname(master_);
        // Held so the line's modes can be read after the door closed it.
        heldSlave_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (heldSlave_ < 0) throw std::runtime_error("pty slave");
        collector_ = std::make_unique<LineCollector>(master_);
    }

    ~PacedCaller() {
        collector_->stop();
        ::close(master_);
        ::close(heldSlave_);
    }

    const std::string& slave() const { return slave_; }
    void pace(std::size_t chunk, std::chrono::milliseconds pause) { collector_->pace(chunk, pause); }
    void hold(bool held) { collector_->hold(held); }

    void send(const std::string& bytes) const {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("sending to the door");
        }
    }

    std::string received() const { return collector_->received(); }
    bool waitFor(const std::string& text, std::chrono::milliseconds patience = kPatience) const {
        return collector_->waitFor(text, patience);
    }

    termios modes() const {
        termios modes{};
        ::tcgetattr(heldSlave_, &modes);
        return modes;
    }
    void setModes(const termios& modes) const { ::tcsetattr(heldSlave_, TCSANOW, &modes); }

private:
    int master_ = -1;
    int heldSlave_ = -1;
    std::string slave_;
    std::unique_ptr<LineCollector> collector_;
};

class CallerLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    }

    void start(const std::vector<std::string>& environment = {}) {
        CallerSetup setup;
        setup.portTarget = caller.slave();
        const std::string config = writeCallerSetup(node, setup);
        door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config}, -1, false, environment);
    }

    // A long announcement: 134 KB in lines of 70 characters.
    void writeLongAnnouncement() {
        std::vector<std::string> lines(1900, std::string(70, 'x'));
        node.writeAnnouncement(lines);
    }

    // The sysop's screen, as a console sees it to the end of the run.
    void watchScreen() {
        screen = std::make_unique<WatchedScreen>(node.path());
        ASSERT_TRUE(screen->attached()) << door->errors();
    }
    std::string localScreen() const { return screen->lastText(); }

    NodeDirectory node;
    PacedCaller caller;
    std::unique_ptr<DoorProcess> door;
    std::unique_ptr<WatchedScreen> screen;
};

// With modem lines (the shim), a pty stands in for a UART line: DCD and CTS
// change while the pty stays open, and nothing on the descriptor shows it.
class ModemLinesTest : public CallerLineTest {
protected:
    void SetUp() override {
        CallerLineTest::SetUp();
        if (IsSkipped()) return;
        if (ModemLines::library().empty()) GTEST_SKIP() << "VANTRELL_MODEM_SHIM is not set to the built shim";
        lines = std::make_unique<ModemLines>(node.path(), caller.slave());
    }

    std::unique_ptr<ModemLines> lines;
};

class CarrierDropAtThePromptTest : public ModemLinesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CarrierDropAtThePromptTest, EndsTheCallAtOnce) {
    node.writeAnnouncement({"Tonight: the door is open."});
    start(lines->environment(GetParam()));
    ASSERT_TRUE(caller.waitFor(kContinue)) << visible(caller.received()) << door->errors();
    watchScreen();

    lines->setDcd(false);

    // The prompt's idle wait is a minute long; the drop must end it long before.
    ASSERT_EQ(door->waitForExit(10s), 0) << door->errors();
    EXPECT_NE(localScreen().find(kCarrierNotice), std::string::npos) << localScreen();
    const std::optional<ModemLines::Outputs> outputs = lines->outputs();
    ASSERT_TRUE(outputs.has_value());
    EXPECT_TRUE(outputs->dtr) << "the modem keeps the line for the board";
}

INSTANTIATE_TEST_SUITE_P(Drivers, CarrierDropAtThePromptTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& testCase) {
                             return std::string(testCase.param ? "WaitsForChanges" : "CannotWaitForChanges");
                         });

TEST_F(ModemLinesTest, CtsHeldDownHoldsOutputBackUntilRaised) {
    node.writeAnnouncement({"Tonight: the door is open."});
    lines->setCts(false);
    start(lines->environment());
    // The door is up (it waits in its first send) but sends nothing yet.
    ASSERT_TRUE(eventually([&] { return lines->outputs().has_value(); })) << door->errors();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(visible(caller.received()), "");

    lines->setCts(true);

    ASSERT_TRUE(caller.waitFor(kContinue)) << visible(caller.received()) << door->errors();
    EXPECT_EQ(visible(caller.received()), visible(callerOpening({"Tonight: the door is open."})));
    caller.send("\r");
    EXPECT_EQ(door->waitForExit(), 0) << door->errors();
}

// A caller who stopped reading holds the door inside a send; a carrier drop
// then still ends the call.
TEST_F(ModemLinesTest, CarrierDropWhileTheCallerStoppedReadingEndsTheCall) {
    writeLongAnnouncement();
    caller.hold(true);
    start(lines->environment());
    ASSERT_TRUE(eventually([&] { return lines->outputs().has_value(); })) << door->errors();
    std::this_thread::sleep_for(1s);  // long enough to fill the pty
    ASSERT_FALSE(door->waitForExit(0ms).has_value()) << door->errors();
    watchScreen();

    lines->setDcd(false);

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_NE(localScreen().find(kCarrierNotice), std::string::npos) << localScreen();
}

// A drop file with a format other than 7 or 8 opens the line with the
// service's defaults, which wait up to a second for CTS and DSR at every
// send: a modem that drops DSR makes the next send a device timeout.
TEST_F(ModemLinesTest, ASendWithoutDataSetReadyIsADeviceTimeout) {
    node.writeAnnouncement({"Tonight: the door is open."});
    CallerSetup setup;
    setup.portTarget = caller.slave();
    const std::string config = writeCallerSetup(node, setup);
    std::string drop = node.read("DOOR.SYS").value_or("");
    ASSERT_EQ(drop.rfind("COM1:\r\n2400\r\n8\r\n", 0), 0u);
    drop.replace(0, 16, "COM1:\r\n2400\r\nX\r\n");
    node.write("DOOR.SYS", drop);
    const std::time_t started = std::time(nullptr);
    door =
        std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config}, -1, false, lines->environment());
    ASSERT_TRUE(caller.waitFor(kContinue)) << visible(caller.received()) << door->errors();

    lines->setDsr(false);
    caller.send("a");

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    const std::time_t ended = std::time(nullptr);
    const std::string log = node.read("vantrell.err").value_or("<none>");
    EXPECT_TRUE(isErrorLogLine(log, 24, started, ended)) << visible(log);
    EXPECT_EQ(caller.received().find(kContinue + "a"), std::string::npos) << "the echo never went out";
}

// A slow caller (a modem, a slow link) gets the prompt as soon as the line
// has taken the announcement: the prompt's wait also hands the rest over.
TEST_F(CallerLineTest, ASlowReaderGetsThePromptAsSoonAsTheAnnouncementIsRead) {
    writeLongAnnouncement();
    // The last piece of the announcement was often left behind for the
    // prompt's whole idle wait; several runs make that show.
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        PacedCaller slow;
        slow.pace(512, 2ms);
        CallerSetup setup;
        setup.portTarget = slow.slave();
        door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{writeCallerSetup(node, setup)});
        ASSERT_TRUE(slow.waitFor(kContinue, 20s)) << slow.received().size() << " bytes arrived; " << door->errors();
        slow.send("\r");
        ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    }
}

// The board gets its line back as it handed it over: speed and modes, with
// HUPCL off so that closing it never drops DTR.
TEST_F(CallerLineTest, TheLineIsGivenBackWithTheModesItHad) {
    termios before = caller.modes();
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    before.c_cflag |= HUPCL;
    before.c_lflag |= ICANON | ECHO;
    caller.setModes(before);
    before = caller.modes();
    node.writeAnnouncement({"Tonight: the door is open."});
    start();
    ASSERT_TRUE(caller.waitFor(kContinue)) << visible(caller.received()) << door->errors();
    const termios during = caller.modes();
    EXPECT_EQ(::cfgetospeed(&during), B2400) << "the door runs the line at the caller's speed";

    caller.send("\r");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();

    const termios after = caller.modes();
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(after.c_cflag | HUPCL, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    EXPECT_EQ(::cfgetispeed(&after), B9600);
    EXPECT_EQ(::cfgetospeed(&after), B9600);
}

}  // namespace
