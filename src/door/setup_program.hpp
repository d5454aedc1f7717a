#pragma once
#include <string>

#include "runtime/machine.hpp"
#include "state/door_state.hpp"

namespace vantrell::door {

// SETUP: asks the sysop the six configuration questions and saves the
// answers as van20.cfg in the current directory. Ends with ProcessExit: 0
// when saved, 1 on a break, 2 when scripted input ran out, 3 when the save
// failed.
[[noreturn]] void runSetup(runtime::Machine& machine);

// Asks the questions on the machine's screen and keyboard. No answer is
// checked; a lock answer other than Y (any case) gives the speed "NO".
state::DoorConfig askSetupQuestions(runtime::Machine& machine);

// The configuration file: bbsName, first and last sysop name, drop file
// path, lock speed and BBS version, each followed by CR LF.
std::string formatConfigFile(const state::DoorConfig& config);

}  // namespace vantrell::door
