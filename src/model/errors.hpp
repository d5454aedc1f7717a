#pragma once
// The two ways control leaves an operation abnormally, and the error
// vocabulary: the texts of the error numbers, kept here once.
//
// RunTimeError carries the platform's error number (the numbers a door run can
// meet are listed with the error trap) and, where it is known, the file or
// device it concerns. ProcessExit ends the process with a status; only main()
// and the test harness catch it.
#include <string>
#include <string_view>
#include <utility>

namespace vantrell::model {

struct RunTimeError {
    int number;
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

// One line for the person who started the program, e.g.
// "vantrell: error 53 (File not found): /bbs/node7/DOOR.SYS".
std::string errorReport(const RunTimeError& error);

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

}  // namespace vantrell::model
