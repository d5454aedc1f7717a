#pragma once
// Which descriptors the program was started with: a board names the caller's
// line by number, and a number the board never passed may by then be one of
// the door's own (its console socket, a log file).

namespace vantrell::platform {

// Notes the descriptors open now; call first, before anything is opened.
void noteInheritedDescriptors();

// True when `fd` was open when noteInheritedDescriptors() ran and is open
// still. Before that call (tests that build a machine themselves), every open
// descriptor counts.
bool isInheritedOpen(int fd);

}  // namespace vantrell::platform
