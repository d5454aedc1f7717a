#pragma once
// The two ways control leaves an operation abnormally, and the error
// vocabulary: the texts of the error numbers, kept here once.
//
// RunTimeError carries one of the error numbers below and, where it is known,
// the file or device it concerns. ProcessExit ends the process with a status;
// only main() and the test harness catch it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vantrell::model {

// The error numbers a door run can meet. The values are the numbers the
// trap shows and vantrell.err records, so they never change. The enum is
// unscoped so that a number still compares and prints as the int it is, but a
// bare int does not convert to it, so a RunTimeError is always built from a
// name.
enum ErrorNumber : int {
    kIllegalFunctionCall = 5,
    kOutOfMemory = 7,
    kDeviceTimeout = 24,
    kBadFileNumber = 52,
    kFileNotFound = 53,
    kDeviceIoError = 57,
    kFileAlreadyExists = 58,
    kDiskFull = 61,
    kInputPastEnd = 62,
    kBadFileName = 64,
    kTooManyFiles = 67,
    kDeviceUnavailable = 68,
    kBufferOverflow = 69,
    kPermissionDenied = 70,
    kDiskNotReady = 71,
    kRenameAcrossDisks = 74,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

struct RunTimeError {
    ErrorNumber number;
    std::string subject{};  // a path or device; empty when not known
};

struct ProcessExit {
    int status;
};

// The run-time error text of a number ("File not found"); "Unprintable
// error" for a number without one.
std::string_view errorText(int number);

// The message the error trap shows on both screens for a number
// ("Comm Port I/O Error"), or "" for the numbers it shows none for.
std::string_view trapMessage(int number);

// The few words the port map's loader puts after "cannot read <path>: "
// ("permission denied"), or "" where it names the number instead.
std::string_view shortText(int number);

// One line for the person who started the program, e.g.
// "vantrell: error 53 (File not found): /bbs/node7/DOOR.SYS". A control byte
// in the subject is shown escaped (\x1b), a line end as a blank: the line
// reaches the sysop's terminal and logs that are read on one.
std::string errorReport(const RunTimeError& error);

// A number's usual cause and its remedy ("a file the door needs is missing:
// start the door in its node directory, ..."), for a cause-log line whose
// subject gives none; "" for a number without one.
std::string_view likelyCause(int number);

// Text taken from a file, fit to be quoted in a report: every byte outside
// printable ASCII shown as \xHH (a backslash as \\), and at most
// kMostQuotedCharacters characters, a longer text cut and ended with "...".
// A file another user wrote can neither drive the sysop's terminal nor fill
// a log with one line.
inline constexpr std::size_t kMostQuotedCharacters = 80;
std::string quotedFileText(std::string_view text);

// Runs `work`; a RunTimeError leaving it that names no file or device yet
// is given `subject` on its way out.
template <typename Work>
decltype(auto) concerning(const std::string& subject, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (RunTimeError& error) {
        if (error.subject.empty()) error.subject = subject;
        throw;
    }
}

// Beside the error log, whose lines boards and sysops' scripts read as they
// are: what went wrong and what to do, for a sysop with no standard error to
// read (a board that ran the door on a pty of its own). It may quote the
// files of the run (a drop file's line): not for every local user to read.
inline constexpr std::string_view kCauseLogName = "vantrell.why";
inline constexpr unsigned kCauseLogMode = 0640;
// The time at the start of each of its lines: "MM-DD-YYYY at HH:MM:SS ".
std::string causeLogStamp(int month, int day, int year, int hour, int minute, int second);

}  // namespace vantrell::model
