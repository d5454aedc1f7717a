#pragma once

namespace vantrell::hotkeys {

// Alt-D: the sysop gets a command shell on the local screen; the caller waits.
void dropToDos();

}  // namespace vantrell::hotkeys
