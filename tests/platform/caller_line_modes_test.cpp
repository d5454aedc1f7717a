// The modes a tty takes on as the caller's line, checked on termios records
// alone: no device is opened.
#include "platform/line/caller_line_modes.hpp"

#include <termios.h>

#include <gtest/gtest.h>

#include <ostream>

#include "model/errors.hpp"
#include "model/serial_settings.hpp"
#include "support/serial_line_io.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using model::SerialSettings;
using testing::lineSettings;
namespace {

struct LineCase {
    int speed;
    char parity;
    int dataBits;
    // Doubled so that one and a half stop bits stay a whole number: 2 is one, 3 is one and a half,
    // 4 is two.
    int stopBitsTimesTwo;
    speed_t expectedSpeed;
    tcflag_t expectedSize;
    tcflag_t expectedParity;  // of PARENB | PARODD | CMSPAR
    bool expectedTwoStops;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LineCase's namespace;
// without it a failing case prints as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.speed << ',' << c.parity << ',' << c.dataBits << ", stops x2 " << c.stopBitsTimesTwo;
}

class CallerLineSettingsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CallerLineSettingsTest, SetsFramingAndKeepsTheLineRaw) {
    const LineCase& c = GetParam();
    // Start from a cooked line with everything we must undo switched on.
    termios line{};
    line.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | IGNPAR | BRKINT | IGNBRK;
    line.c_oflag = OPOST | ONLCR;
    line.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // CS8 sets both CSIZE bits, so a 7-bit case passes only if the old size is cleared before the
    // new one is set. The parity and stop flags likewise catch a missing clear in the 'N' and
    // one-stop cases.
    line.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | HUPCL | CRTSCTS;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 5;

    configureCallerLine(line, lineSettings(c.speed, c.parity, c.dataBits, c.stopBitsTimesTwo));

    EXPECT_EQ(::cfgetospeed(&line), c.expectedSpeed);
    EXPECT_EQ(::cfgetispeed(&line), c.expectedSpeed);
    EXPECT_EQ(line.c_cflag & CSIZE, c.expectedSize);
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.expectedParity);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.expectedTwoStops);
    EXPECT_EQ(line.c_cflag & (HUPCL | CRTSCTS), 0u);
    // CLOCAL keeps the line usable whatever the carrier does, and CREAD turns the receiver on.
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // With these set and IGNPAR off, a byte with a parity error arrives marked by 0xFF 0x00 before
    // it. ISTRIP must be off too, or the mark would lose its top bit.
    EXPECT_EQ(line.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
    EXPECT_EQ(line.c_iflag & (IGNPAR | BRKINT | IGNBRK | ISTRIP | ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Both at zero make a read return at once with whatever has arrived, even nothing. They
    // started as 1 and 5, so the zeros must have been written.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
}

// Mark and space are odd and even parity with CMSPAR added. One and a half stops, the 3 in the 75
// baud case, also sets CSTOPB.
INSTANTIATE_TEST_SUITE_P(Framings, CallerLineSettingsTest,
                         ::testing::Values(LineCase{300, 'E', 7, 2, B300, CS7, PARENB, false},
                                           LineCase{2400, 'N', 8, 2, B2400, CS8, 0, false},
                                           LineCase{19200, 'O', 7, 4, B19200, CS7, PARENB | PARODD, true},
                                           LineCase{75, 'M', 5, 3, B75, CS5, PARENB | PARODD | CMSPAR, true},
                                           LineCase{1200, 'S', 6, 2, B1200, CS6, PARENB | CMSPAR, false}));

// The line and the open text keep one list of speeds each: every speed an
// open text takes, the line can be set to.
TEST(CallerLineSettingsSpeedTest, EverySpeedAnOpenTextTakesTheLineCanRunAt) {
    for (const int speed : model::kLineSpeeds) {
        termios line{};
        EXPECT_NO_THROW(configureCallerLine(line, lineSettings(speed))) << speed;
        // A zeroed termios already reads as B0, the hang-up speed, so a speed that was accepted
        // but never stored would show here.
        EXPECT_NE(::cfgetospeed(&line), speed_t{B0}) << speed;
    }
}

TEST(CallerLineSettingsRejectTest, FramingsTheLineCannotDoAreIllegal) {
    // The first three entries break speed, parity and data bits; then come nine data bits, half a
    // stop bit and two and a half.
    const SerialSettings bad[] = {
        lineSettings(1234),         lineSettings(9600, 'X'),       lineSettings(9600, 'N', 4),
        lineSettings(9600, 'N', 9), lineSettings(9600, 'N', 8, 1), lineSettings(9600, 'N', 8, 5),
    };
    for (const SerialSettings& settings : bad) {
        termios line{};
        try {
            configureCallerLine(line, settings);
            // This failure does not end the test, so the remaining settings are still tried. An
            // exception of a type other than RunTimeError leaves the loop and fails the test.
            ADD_FAILURE() << "accepted speed " << settings.speed << " parity " << settings.parity << " bits "
                          << settings.dataBits << " stops " << settings.stopBitsTimesTwo;
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, model::kIllegalFunctionCall);
        }
    }
}

}  // namespace
}  // namespace vantrell::platform
