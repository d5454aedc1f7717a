#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/errors.hpp"
#include "state/exit.hpp"

#include "support/door_fixture.hpp"
#include "supervise/error_trap.hpp"

namespace vantrell::testing {

using supervise::causeLogLine;
using supervise::errorLogLine;
using supervise::onErrorTrap;
namespace {

class ErrorTrapTest : public DoorTest {};

TEST_F(ErrorTrapTest, LogLineFormat) {
    const std::string logLine = errorLogLine("Vantrell Door", 53, 3, 14, 1991, 14, 3, 27);
    EXPECT_EQ(logLine, "Vantrell Door ERROR 53 at line 0 on 03-14-1991 at 14:03:27\r\n");
    EXPECT_EQ(logLine.size(), 58u + 2);
    EXPECT_EQ(errorLogLine("Vantrell Door", 5, 12, 1, 2026, 0, 0, 0),
              "Vantrell Door ERROR 5 at line 0 on 12-01-2026 at 00:00:00\r\n");
    EXPECT_EQ(std::string(state::kClosingBanner).size(), 65u);
}

// Every cause-log line says why and what to do: a subject that ends in its
// own remedy keeps it alone; a bare path, another text or no subject at all
// gets the number's usual cause. One line each, whatever the subject holds.
TEST_F(ErrorTrapTest, CauseLogLineNamesACause) {
    struct Case {
        model::RunTimeError failure;
        std::string line;
    };
    const std::string cause53(model::likelyCause(model::kFileNotFound));
    const std::string cause62(model::likelyCause(model::kInputPastEnd));
    const Case cases[] = {
        {{model::kBadFileNumber, "descriptor -1\nis not open (it needs DOOR32=stdio)"},
         "12-25-2026 at 09:05:00 vantrell: error 52 (Bad file name or number): descriptor -1 is not open (it needs "
         "DOOR32=stdio)\r\n"},
        {{model::kFileNotFound, "/bbs/node7/DOOR.SYS"},
         "12-25-2026 at 09:05:00 vantrell: error 53 (File not found): /bbs/node7/DOOR.SYS (" + cause53 + ")\r\n"},
        {{model::kInputPastEnd, ""},
         "12-25-2026 at 09:05:00 vantrell: error 62 (Input past end of file) (" + cause62 + ")\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(causeLogLine(c.failure, 12, 25, 2026, 9, 5, 0), c.line);
    }
    EXPECT_NE(cause53.find("node directory"), std::string::npos) << cause53;
}

TEST_F(ErrorTrapTest, ReportsOnBothSidesLogsAndRestoresTheModemLines) {
    struct Case {
        model::ErrorNumber number;
        std::string firstLine;
    };
    const Case cases[] = {{model::kDeviceIoError, "Comm Port I/O Error"},
                          {model::kBadFileName, "Bad file name specified"},
                          {model::kFileNotFound, "File not found"},
                          {model::kPermissionDenied, "Permission denied"},
                          {model::kInputPastEnd, ""},
                          {model::kBufferOverflow, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        resetState();
        startRemoteRun();
        line->control = 1 | 2 | 8;
        line->sent.clear();
        EXPECT_EQ(run([&] { onErrorTrap(c.number); }), 0);
        const std::string own = c.firstLine.empty() ? "" : c.firstLine + "\r\n";
        EXPECT_EQ(line->sent, own + "Please notify SYSOP: Pgm failure in Vantrell Door\r\n" + "Error " + " " +
                                  std::to_string(c.number) + " in line  0\r\n" + "\r\n" + goldenBytes("return-banner"));
        EXPECT_EQ(s().errorSeen, -1);
        EXPECT_EQ(line->controlWrites.back(), 1 | 2 | 8);
    }
    const std::string log = readFile("vantrell.err");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
    EXPECT_EQ(log.substr(0, 23), "Vantrell Door ERROR 57 ");
    // Each failure's cause goes beside it, one line each.
    const std::string causes = readFile("vantrell.why");
    EXPECT_EQ(std::count(causes.begin(), causes.end(), '\n'), 6);
    EXPECT_NE(causes.find("vantrell: error 57 (Device I/O error) (" +
                          std::string(model::likelyCause(model::kDeviceIoError)) + ")\r\n"),
              std::string::npos)
        << causes;
}

// A cause log that cannot be written costs the run nothing: the failure is
// logged and the run ends as it would, the trouble said after the run.
TEST_F(ErrorTrapTest, ACauseLogThatCannotBeWrittenIsOnlyReported) {
    startLocalRun();
    // A directory under the log's name makes the write fail whatever rights the test runs with.
    std::filesystem::create_directory("vantrell.why");
    EXPECT_EQ(run([] { onErrorTrap(model::kFileNotFound, "DOOR.SYS"); }), 0);
    EXPECT_EQ(readFile("vantrell.err").substr(0, 23), "Vantrell Door ERROR 53 ");
    // The failure itself comes first and the trouble with the cause log second; rfind with
    // position 0 tests that the text starts with the prefix.
    ASSERT_EQ(machine.errors.size(), 2u);
    EXPECT_EQ(machine.errors[1].rfind("vantrell: error ", 0), 0u);
    EXPECT_NE(machine.errors[1].find(": vantrell.why"), std::string::npos) << machine.errors[1];
}

// What the trap showed is gone with the screen at the end of the run; one
// report is left for standard error, also when the trap's own output ends
// the run early (the time is up).
TEST_F(ErrorTrapTest, LeavesOneReportForAfterTheRun) {
    struct Case {
        model::ErrorNumber number;
        const char* subject;
        bool timeUp;
        std::string report;
    };
    const Case cases[] = {
        {model::kFileNotFound, "/bbs/node7/DOOR.SYS", false,
         "vantrell: error 53 (File not found): /bbs/node7/DOOR.SYS"},
        {model::kDeviceIoError, "/dev/ttyS1", false, "vantrell: error 57 (Device I/O error): /dev/ttyS1"},
        {model::kInputPastEnd, "", false, "vantrell: error 62 (Input past end of file)"},
        {model::kFileNotFound, "vantrell.txt", true, "vantrell: error 53 (File not found): vantrell.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        resetState();
        // The machine serves all the cases, so its errors and screen are cleared by hand;
        // otherwise the exact comparison below would also see earlier reports.
        machine.errors.clear();
        machine.pcScreen = model::PcScreen();
        startRemoteRun();
        // An end 60 seconds before the start means the time is already up, so the trap's first
        // output runs into the time limit.
        if (c.timeUp) s().callEnd = s().callStart - 60;
        EXPECT_EQ(run([&] { onErrorTrap(c.number, c.subject); }), 0);
        EXPECT_EQ(machine.errors, std::vector<std::string>{c.report});
    }
    // The screen is renewed for each case, so what it shows here comes from the last one.
    EXPECT_NE(machine.row(2).find("TIME LIMIT EXCEEDED!"), std::string::npos) << "the last case ended early";
}

TEST_F(ErrorTrapTest, MessagesGoOutEvenWhileCtsIsDown) {
    startRemoteRun();
    // The status changes only after start-up, so the trap's messages are what meets the missing
    // CTS.
    line->status = 128;  // carrier, no CTS
    line->sent.clear();
    EXPECT_EQ(run([] { onErrorTrap(model::kFileNotFound); }), 0);
    EXPECT_NE(line->sent.find("File not found"), std::string::npos);
}

TEST_F(ErrorTrapTest, AppendsAtACtrlZAmongTheLastBytes) {
    // The old line is 10 bytes long, so the new entry must begin at offset 10, where the first
    // Ctrl-Z stood; neither of the two may remain.
    writeFile("vantrell.err", "old line\r\n\x1a\x1a");
    startLocalRun();
    EXPECT_EQ(run([] { onErrorTrap(model::kInputPastEnd); }), 0);
    const std::string log = readFile("vantrell.err");
    EXPECT_EQ(log.substr(0, 10), "old line\r\n");
    EXPECT_EQ(log.substr(10, 23), "Vantrell Door ERROR 62 ");
    EXPECT_EQ(log.find('\x1a'), std::string::npos);
}

TEST_F(ErrorTrapTest, AFailureInsideTheTrapIsNotTrappedAgain) {
    startLocalRun();
    // A directory where the log should be: the log cannot be written.
    std::filesystem::create_directory("vantrell.err");
    // Without this flag the test would also pass if nothing were thrown, since the checks in the
    // handler would not run.
    bool escaped = false;
    try {
        run([] { onErrorTrap(model::kFileNotFound); });
    } catch (const model::RunTimeError& failure) {
        escaped = true;
        EXPECT_NE(failure.number, 0);
        EXPECT_EQ(failure.subject, "vantrell.err") << "the report after the run names the log";
    }
    EXPECT_TRUE(escaped);
    // The message is on the screen although the log failed, so a sysop at the PC still sees the
    // first error.
    EXPECT_EQ(machine.row(1), "File not found");
}

TEST_F(ErrorTrapTest, NoHotKeyRunsOnceTheTrapHasStarted) {
    startLocalRun();
    // F10 pressed at the trap's first boundary.
    machine.onBoundary = [pressed = false](ScriptedMachine& m) mutable {
        if (!pressed) m.keys.push_back(functionKey(10));
        pressed = true;
    };
    EXPECT_EQ(run([] { onErrorTrap(model::kFileNotFound); }), 0);
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(machine.row(r).find("Sysop has requested"), std::string::npos);
}

}  // namespace
}  // namespace vantrell::testing
