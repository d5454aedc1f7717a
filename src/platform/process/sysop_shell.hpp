#pragma once
// The sysop's command shell on a terminal: the door's own (Alt-D on its
// local terminal) and a console's (Alt-D pressed there) run it the same way.
#include <string>

#include "model/pc_screen.hpp"

namespace vantrell::platform {

// The shell to run: COMSPEC, else SHELL, else /bin/sh.
std::string sysopShellPath();

// The screen's rows down to its cursor as terminal text (colours as SGR,
// characters as UTF-8), clipped to the terminal at `terminalFd`: what the
// sysop sees above the shell's first prompt.
std::string screenAboveCursor(const model::PcScreen& screen, int terminalFd);

// EndedBySignal: the door was hung up or told to end while the shell ran;
// the shell's process group was ended.
enum class ShellRun { Ran, NotStarted, NotExecuted, EndedBySignal };

// Runs the shell with the terminal at inFd/outFd on descriptors 0 to 2 and
// nothing else open, in a process group of its own in front of the terminal,
// after writing `prelude` there; returns when it ends (a program stopped by
// the suspend key is woken again), or once SIGHUP or SIGTERM came and the
// shell's group was ended. The caller hands the terminal over first
// (renderer suspended) and takes it back after.
ShellRun runSysopShell(int inFd, int outFd, const std::string& prelude);

}  // namespace vantrell::platform
