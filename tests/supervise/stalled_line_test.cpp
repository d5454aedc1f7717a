// A caller who stops reading holds the door inside a send; the call's checks
// still run while it waits, and whatever the way out sends comes after what
// the waiting send still had to send.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "runtime/steps.hpp"
#include "state/day_clock.hpp"
#include "support/door_fixture.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"

namespace vantrell::testing {

using state::secondsOfDay;
using state::state;
using term::readLine;
using term::write;
namespace {

class StalledLineTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        startRemoteRun();
        line->stalled = true;
        // A door that never gives up on the line would wait for ever.
        machine.onWait = [this](ScriptedMachine& m) {
            if (m.waits > 100'000) throw std::runtime_error("the door still waits for a caller who stopped reading");
            if (onWait) onWait(m);
        };
    }

    bool screenShows(const std::string& text) const {
        for (int r = 1; r <= 25; ++r) {
            if (machine.row(r).find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::function<void(ScriptedMachine&)> onWait;
};

TEST_F(StalledLineTest, EachCheckEndsTheCallWhileTheSendWaits) {
    machine.letTimePass();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> body;
        std::string shown;
    };
    const Case cases[] = {
        {"time limit", [this] { s().callEnd = secondsOfDay() + 30; }, [] { write("never read"); },
         "TIME LIMIT EXCEEDED!"},
        {"inactivity limit during an echo", [this] { line->callerSends("abc"); }, [] { readLine(); },
         "No input in 5 minutes!  Returning to BBS."},
        {"carrier drop",
         [this] {
             onWait = [this](ScriptedMachine& m) {
                 if (m.waits == 50) line->status = runtime::msr::kCts;
             };
         },
         [] { write("never read"); }, "Carrier Dropped - Returning to Test Board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onWait = nullptr;
        resetState();
        runtime::resetSession();
        runtime::steps::install(&machine);
        machine.pcScreen = model::PcScreen();
        machine.waits = 0;
        startRemoteRun();
        line->stalled = true;
        c.arrange();
        EXPECT_EQ(run(c.body), 0);
        EXPECT_TRUE(screenShows(c.shown)) << machine.row(5);
        EXPECT_TRUE(line->isClosed);
    }
}

TEST_F(StalledLineTest, WhatTheWayOutSendsFollowsTheRestOfTheWaitingSend) {
    machine.letTimePass();
    s().callEnd = secondsOfDay() + 30;
    // The caller reads again once the time limit has begun to show.
    onWait = [this](ScriptedMachine&) {
        int shown = 0;
        for (int r = 1; r <= 25; ++r) shown += machine.row(r).find("never read") != std::string::npos;
        if (shown >= 2) line->stalled = false;
    };
    EXPECT_EQ(run([] { write("never read"); }), 0);
    EXPECT_EQ(line->sent, "never read\r" + colour(12) + "never read" + "TIME LIMIT EXCEEDED!\r");
}

// A chat opened while the echo waits is the sysop's time, not the caller's:
// the inactivity limit does not strike inside it, and afterwards the line
// has its four minutes as after any chat.
TEST_F(StalledLineTest, AChatDuringAStalledEchoDoesNotCountAgainstTheCaller) {
    machine.letTimePass();
    line->callerSends("a");
    int waits = 0;
    onWait = [this, &waits](ScriptedMachine& m) {
        switch (++waits) {
            case 1: m.keys.push_back(functionKey(7)); break;
            case 2: m.advanceSeconds(400); break;
            case 3: line->stalled = false; break;
            case 4: m.keys.push_back(functionKey(8)); break;
            case 5: line->callerSends("\r"); break;
            default: break;
        }
    };
    EXPECT_FALSE(run([] { readLine(); }).has_value());
    EXPECT_FALSE(screenShows("No input in 5 minutes!"));
    EXPECT_TRUE(screenShows("Sysop CHAT Deactivated."));
}

// On the way out the checks do not start a second way out, and a line that
// never takes anything gets two seconds.
TEST_F(StalledLineTest, TheInactivityMessageGivesAStalledLineTwoSeconds) {
    machine.letTimePass();
    // The prompt's wait comes back when the five minutes are up; the line
    // was filled while the caller read nothing.
    line->stalled = false;
    onWait = [this](ScriptedMachine&) { line->stalled = true; };
    const std::int64_t before = machine.nowMillis;
    EXPECT_EQ(run([] { readLine(); }), 0);
    EXPECT_TRUE(screenShows("No input in 5 minutes!  Returning to BBS."));
    EXPECT_LE(machine.nowMillis - before, (300 + 2 + 3) * 1000);
}

}  // namespace
}  // namespace vantrell::testing
