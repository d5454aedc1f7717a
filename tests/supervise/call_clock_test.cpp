/*
 * Tests the limit on a caller's time: how the minutes in the drop file become an end of call, and
 * how each write then checks the clock. A test starts the clock, moves the machine's time with
 * at(), writes through output(), and compares the bytes sent, the screen rows or the exit code.
 * The start must come before at(), because offsets count from startMillis.
 */
#include <gtest/gtest.h>

#include <string>

#include "state/door_state.hpp"
#include "support/door_fixture.hpp"
#include "supervise/call_clock.hpp"
#include "term/dual_output.hpp"

namespace vantrell::testing {

using state::state;
using supervise::callerMinutes;
using supervise::startCallClock;
using term::write;
namespace {

class CallClockTest : public DoorTest {
protected:
    // Seconds since the clock was started.
    void at(double seconds) { machine.nowMillis = startMillis + static_cast<std::int64_t>(seconds * 1000); }

    // Empty means the run went on after the write; a value is the exit code of a run that the
    // write ended.
    std::optional<int> output(const std::string& text = "") {
        return run([&] { write(text); });
    }

    // Noon in milliseconds. It has to match the machine's time when the clock starts, so a test
    // that sets another time must reassign it.
    std::int64_t startMillis = 12 * 3600 * 1000;
};

TEST_F(CallClockTest, EndOfCallIsTheCallersMinutesLessOne) {
    struct Case {
        std::string minutes;
        float seconds;
    };
    // Each expectation is minutes * 60 - 60: "  45 min" reads as 45 and gives 2640, while text
    // without a leading number counts as 0 and gives -60.
    for (const Case& c :
         {Case{"30", 1740}, Case{"1", 0}, Case{"0", -60}, Case{"", -60}, Case{"abc", -60}, Case{"  45 min", 2640}}) {
        resetState();
        s().dropFileLines[5] = c.minutes;
        startCallClock();
        EXPECT_EQ(s().callEnd - s().callStart, c.seconds) << c.minutes;
    }
}

TEST_F(CallClockTest, VersionThreeTakesLineNineteenOthersLineFive) {
    s().dropFileLines[5] = "10";
    s().dropFileLines[19] = "20";
    s().config.bbsVersion = "3";
    EXPECT_EQ(callerMinutes(), 20);
    s().config.bbsVersion = " 3";
    EXPECT_EQ(callerMinutes(), 10);
}

TEST_F(CallClockTest, WarningsComeOncePerFigureInTheLastThreeMinutes) {
    startRemoteRun("30");  // callEnd = start + 1740
    line->sent.clear();
    at(1560);
    output();
    EXPECT_EQ(line->sent, "\r\n") << "180 seconds left is not inside the window";
    line->sent.clear();
    // 1740 - 1561 leaves 179 seconds, which is 2 whole minutes; at 1621 the 119 left make 1.
    at(1561);
    output("Hi");
    EXPECT_EQ(line->sent, "Hi\r\n** You have 2 minutes remaining! **\n\aHi\r\n");
    EXPECT_EQ(machine.row(2), "Hi");
    EXPECT_EQ(machine.row(3), "** You have 2 minutes remaining! **");
    EXPECT_EQ(machine.row(4), "Hi");
    line->sent.clear();
    at(1600);
    output();
    EXPECT_EQ(line->sent, "\r\n") << "the same figure is not announced twice";
    at(1621);
    line->sent.clear();
    output();
    EXPECT_EQ(line->sent, "\r\n** You have 1 minutes remaining! **\n\a\r\n");
    at(1740);
    EXPECT_FALSE(output().has_value()) << "at callEnd exactly the call goes on";
}

TEST_F(CallClockTest, TimeLimitRepeatsThePendingTextInRedAndRestoresTheModemLines) {
    startRemoteRun("30");
    line->control = 1 | 2 | 8;
    line->sent.clear();
    at(1741);
    EXPECT_EQ(output("Bye"), 0);
    EXPECT_EQ(line->sent, "Bye\r\n" + colour(12) + "ByeTIME LIMIT EXCEEDED!\r");
    EXPECT_TRUE(line->isClosed);
    ASSERT_FALSE(line->controlWrites.empty());
    EXPECT_EQ(line->controlWrites.back(), 1 | 2 | 8) << "restoring exit: the lines as during the run, DTR on";
}

TEST_F(CallClockTest, NoMinutesEndsTheRunAtTheFirstOutput) {
    startLocalRun();
    s().dropFileLines[5] = "";
    // Empty minutes put callEnd 60 seconds before callStart, so the first write is already late.
    startCallClock();
    EXPECT_EQ(output(), 0);
    EXPECT_NE(machine.pcScreen.rowText(2).find("TIME LIMIT EXCEEDED!"), std::string::npos);
}

TEST_F(CallClockTest, CallThatCrossesMidnightStillReachesItsLimit) {
    machine.setTime(23, 50, 0);
    startMillis = machine.nowMillis;
    startRemoteRun("30");  // ends 00:19:00 the next day
    at(1700);              // 00:18:20
    output();
    EXPECT_EQ(s().lastWarnedMinutes, 0) << "figure 0 is never announced after a start of 0";
    // The clock steps back here: 179 seconds left give figure 2, which differs from the stored 0.
    at(1560 + 1);
    output();
    EXPECT_EQ(s().lastWarnedMinutes, 2);
    at(1741);
    EXPECT_EQ(output(), 0);
}

TEST_F(CallClockTest, ChecksAreSkippedBeforeTheClockStarts) {
    // A failure during start-up meets callEnd 0; its lines must still show.
    s().localMode = 1;
    EXPECT_FALSE(output("Error").has_value());
}

}  // namespace
}  // namespace vantrell::testing
