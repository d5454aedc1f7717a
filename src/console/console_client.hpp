#pragma once
#include <string>

#include "runtime/console_system.hpp"

namespace vantrell::console {

// How long the door's last screen stays up after the door ended or went
// away, so the sysop sees how the call ended.
inline constexpr int kLingerMillis = 1000;
// How long a door that accepted the connection may take to answer.
inline constexpr int kAnswerMillis = 5000;
// Ctrl-]: leaves the door alone, as telnet's escape key does.
inline constexpr char kDetachKey = '\x1d';

// `vantrell CONSOLE [directory]`: attaches to the door running in
// `directory` ("." for the current one), shows its local screen and sends it
// the sysop's keys until the door ends or the sysop detaches. Gives the
// exit status: 0 when the door ended or the sysop left, 1 when there is no
// door to attach to or it refused, 128 + the signal's number after SIGHUP,
// SIGTERM or SIGINT. The terminal is given back on every way out.
int runConsole(runtime::ConsoleSystem& system, const std::string& directory);

}  // namespace vantrell::console
