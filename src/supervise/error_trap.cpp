#include "supervise/error_trap.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "model/errors.hpp"
#include "model/number_text.hpp"
#include "model/pc_colours.hpp"
#include "runtime/steps.hpp"
#include "platform/files/text_file.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/dual_output.hpp"

namespace vantrell::supervise {

using model::PcColour;
using model::numberText;
using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::state;
using term::write;

namespace steps = runtime::steps;

namespace {

const std::string kErrorLog = "vantrell.err";
const std::string kCauseLog(model::kCauseLogName);
using model::kCauseLogMode;

std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

std::string errorLogLine(const std::string& programName, int errorNumber, int month, int day, int year, int hour,
                         int minute, int second) {
    char yearText[16];
    std::snprintf(yearText, sizeof yearText, "%04d", year);
    return programName + " ERROR" + numberText(errorNumber) + " " + "at line" + numberText(0) + " " + "on " +
           twoDigits(month) + "-" + twoDigits(day) + "-" + yearText + " at " + twoDigits(hour) + ":" +
           twoDigits(minute) + ":" + twoDigits(second) + "\r\n";
}

std::string causeLogLine(const model::RunTimeError& failure, int month, int day, int year, int hour, int minute,
                         int second) {
    const std::string stamp = model::causeLogStamp(month, day, year, hour, minute, second);
    std::string report = model::errorReport(failure);
    // A subject that ends in its own remedy, in brackets, says more than the
    // number's usual cause can; every other line gets that cause.
    if (failure.subject.empty() || failure.subject.back() != ')') {
        if (const std::string_view cause = model::likelyCause(failure.number); !cause.empty()) {
            report += " (" + std::string(cause) + ")";
        }
    }
    // One line each, whatever a subject holds.
    std::replace_if(
        report.begin(), report.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return stamp + report + "\r\n";
}

void onErrorTrap(model::ErrorNumber errorNumber, const std::string& subject) {
    DoorState& s = state();
    s.errorSeen = state::kErrorSeen;
    // The screen closes the moment the run ends: the sysop reads what went
    // wrong, and where, on standard error once the terminal is back, however
    // the trap's own steps end.
    steps::machine().reportLoggedError(model::errorReport(model::RunTimeError{errorNumber, subject}));
    // Presses are still recorded but never acted upon from here on.
    steps::hotKeys().setEnabled(false);
    // A caller who stopped reading must not keep the failure from being logged.
    steps::limitBlockedSends(kStalledLineGraceMillis);
    if (const std::string_view message = model::trapMessage(errorNumber); !message.empty()) {
        write(message);
    }
    write("Please notify SYSOP: Pgm failure in " + s.programName);
    write("Error " + numberText(errorNumber) + " in line " + numberText(0));
    const runtime::ClockReading now = steps::clock();
    const std::string logLine =
        errorLogLine(s.programName, errorNumber, now.month, now.day, now.year, now.hour, now.minute, now.second);
    model::concerning(kErrorLog, [&] { platform::appendLogLine(kErrorLog, logLine); });
    try {
        platform::appendLogLine(kCauseLog,
                                causeLogLine(model::RunTimeError{errorNumber, subject}, now.month, now.day, now.year,
                                             now.hour, now.minute, now.second),
                                kCauseLogMode);
    } catch (const model::RunTimeError& failure) {
        // The failure is logged already; its explanation is a help, and one
        // that cannot be written is said where it can.
        steps::machine().reportError(model::errorReport(model::RunTimeError{failure.number, kCauseLog}));
    }
    write("");
    write(state::kClosingBanner, PcColour::White);
    exitToBbs(true);
}

}  // namespace vantrell::supervise
