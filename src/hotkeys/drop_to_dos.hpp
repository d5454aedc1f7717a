#pragma once

namespace vantrell {

// Alt-D: the sysop gets a command shell on the local screen; the caller waits.
void dropToDos();

}  // namespace vantrell
