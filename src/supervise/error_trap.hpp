#pragma once
#include <string>

#include "model/errors.hpp"

namespace vantrell::supervise {

// Reports a run-time failure on both sides, appends it to "vantrell.err" and
// its cause (the report left for standard error, naming the file or device
// it concerns and, where the door knows one, the remedy) to "vantrell.why",
// and ends the run. Never returns. A failure inside it is not
// trapped again.
[[noreturn]] void onErrorTrap(model::ErrorNumber errorNumber, const std::string& subject = "");

// The log line for a failure (CR LF included), for the given clock reading.
std::string errorLogLine(const std::string& programName, int errorNumber, int month, int day, int year, int hour,
                         int minute, int second);

// The line of vantrell.why for a failure (CR LF included): the time, then
// the report, on one line.
std::string causeLogLine(const model::RunTimeError& failure, int month, int day, int year, int hour, int minute,
                         int second);

}  // namespace vantrell::supervise
