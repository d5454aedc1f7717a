// The CS, DS and CD waits of the open text: opening the line and every send
// wait that long for CTS, DSR and DCD; a wait that runs out is error 24.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/errors.hpp"
#include "runtime/steps.hpp"
#include "support/scripted_machine.hpp"

namespace vantrell::testing {
namespace {

namespace steps = runtime::steps;
namespace msr = runtime::msr;

constexpr std::uint8_t kAllOn = msr::kDcd | msr::kCts | msr::kDsr;

class LineSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::resetSession();
        steps::install(&machine);
    }
    void TearDown() override { runtime::resetSession(); }

    // Opens with all lines on, then sets `status` for the sends.
    void open(int cts, int dsr, int cd, std::uint8_t status) {
        model::SerialSettings settings;
        settings.port = 1;
        settings.ctsTimeoutMs = cts;
        settings.dsrTimeoutMs = dsr;
        settings.cdTimeoutMs = cd;
        steps::openSerial(settings);
        line = machine.line;
        line->status = status;
    }

    // The error a send ends with, 0 when it went out.
    int sendError(const std::string& bytes) {
        try {
            steps::send(bytes);
        } catch (const model::RunTimeError& failure) {
            return failure.number;
        }
        return 0;
    }

    ScriptedMachine machine;
    ScriptedLine* line = nullptr;
};

TEST_F(LineSignalsTest, ASendWaitsForTheLinesTheOpenTextNames) {
    machine.letTimePass();
    struct Case {
        const char* name;
        int cts, dsr, cd;
        std::uint8_t status;
        int error;
        std::int64_t waited;  // scripted milliseconds before the send went or failed
    };
    const Case cases[] = {
        {"defaults, all on", 1000, 1000, 0, kAllOn, 0, 0},
        {"CTS off", 1000, 1000, 0, msr::kDcd | msr::kDsr, 24, 1000},
        {"DSR off", 1000, 250, 0, msr::kDcd | msr::kCts, 24, 250},
        {"DCD off, CD given", 0, 0, 500, msr::kCts | msr::kDsr, 24, 500},
        {"DCD off, CD not given", 1000, 1000, 0, msr::kCts | msr::kDsr, 0, 0},
        {"CS, DS, CD without numbers: never looked at", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        open(c.cts, c.dsr, c.cd, c.status);
        const int readsBefore = line->statusReads;
        const std::int64_t before = machine.nowMillis;
        EXPECT_EQ(sendError("hello"), c.error);
        EXPECT_EQ(line->sent, c.error == 0 ? "hello" : "");
        EXPECT_EQ(machine.nowMillis - before, c.waited);
        if (c.cts == 0 && c.dsr == 0 && c.cd == 0) {
            EXPECT_EQ(line->statusReads, readsBefore);
        }
    }
}

TEST_F(LineSignalsTest, ALineThatComesWithinItsTimeLetsTheSendGo) {
    machine.letTimePass();
    open(1000, 1000, 0, msr::kDcd | msr::kDsr);
    machine.onWait = [this](ScriptedMachine& m) {
        if (m.nowMillis >= 600) line->status = kAllOn;
    };
    EXPECT_EQ(sendError("late"), 0);
    EXPECT_EQ(line->sent, "late");
}

TEST_F(LineSignalsTest, OpeningWaitsForTheLinesToo) {
    machine.letTimePass();
    line = machine.line;
    line->status = msr::kDcd | msr::kCts;  // DSR never comes
    model::SerialSettings settings;
    settings.port = 1;
    try {
        steps::openSerial(settings);
        ADD_FAILURE() << "the open should time out";
    } catch (const model::RunTimeError& failure) {
        EXPECT_EQ(failure.number, model::kDeviceTimeout);
    }
    EXPECT_FALSE(steps::serialOpen());
    EXPECT_EQ(machine.nowMillis, 1000);
}

// A termination signal that comes while the open waits for a line is taken
// there, at once: the wait neither spins on it nor runs on to a timeout.
TEST_F(LineSignalsTest, ATerminationSignalDuringTheWaitIsTakenThere) {
    machine.letTimePass();
    line = machine.line;
    line->status = msr::kDcd | msr::kCts;  // DSR never comes
    int taken = 0;
    steps::onTerminationSignal([&](int sig) {
        taken = sig;
        throw model::ProcessExit{128 + sig};
    });
    int waits = 0;
    machine.onWait = [&](ScriptedMachine& m) {
        if (++waits == 1) m.pendingSignal = 15;
        if (waits == 100) m.pendingSignal = 0;  // a wait spinning on it: let it run out instead
    };
    model::SerialSettings settings;
    settings.port = 1;
    try {
        steps::openSerial(settings);
        ADD_FAILURE() << "the open should have ended with the signal";
    } catch (const model::ProcessExit& done) {
        EXPECT_EQ(done.status, 143);
    } catch (const model::RunTimeError& failure) {
        ADD_FAILURE() << "ended with error " << failure.number << " instead of the signal";
    }
    EXPECT_EQ(taken, 15);
    EXPECT_EQ(waits, 1) << "no wait after the signal came";
}

// On the way out a line that stays off is not a second failure: the
// stalled-line limit bounds what is still sent.
TEST_F(LineSignalsTest, OnTheWayOutASendDoesNotFailForAMissingLine) {
    machine.letTimePass();
    open(1000, 1000, 0, msr::kDcd);
    steps::limitBlockedSends(2000);
    EXPECT_EQ(sendError("bye"), 0);
    EXPECT_EQ(line->sent, "bye");
}

}  // namespace
}  // namespace vantrell::testing
