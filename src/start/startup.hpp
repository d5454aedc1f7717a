#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "runtime/machine.hpp"

namespace vantrell::start {

// The command tail as the door reads it: arguments joined by blanks, leading
// blanks removed, ended at the first CR or NUL. Letter case is kept so that a
// path opens as typed; the mode words are compared without regard to case.
std::string commandTail(int argc, const char* const* argv);

// True for "TEXT", "SETUP" and "LOCAL" in any letter case: the runs that
// never open a caller's line.
bool isModeWord(const std::string& tail);

// For "CONSOLE" (any letter case) alone or followed by blanks and a node
// directory: that directory, "." when none is given. nullopt for any other
// command tail, as "CONSOLE.CFG" is a configuration file.
std::optional<std::string> consoleDirectory(const std::string& tail);

// The fixed values of a "LOCAL" run.
void setLocalFixedValues();

// The steps every door run shares before the door sequence: the control
// texts, the hot keys and the call clock.
void commonInitialisation();

// Runs the program for a command tail on a machine. Never returns normally:
// every way out throws model::ProcessExit (or, for a failure inside the
// error trap, model::RunTimeError).
[[noreturn]] void runProgram(runtime::Machine& machine, const std::string& tail);

// Runs the program and turns its way out into an exit status, leaving the
// line and the terminal as they must be. What main() does.
int runToExitStatus(runtime::Machine& machine, const std::string& tail);

}  // namespace vantrell::start
