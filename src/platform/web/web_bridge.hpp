#pragma once
#include <string>
#include <vector>

namespace vantrell::platform {

// `vantrell WEB [--listen ADDR:PORT] DIR...`: watches the door of each node
// directory as a console does and serves every node's screen on one page.
// `words` are the arguments after WEB. Gives the exit status: 2 for wrong
// arguments, 1 when it cannot start, 128 + the signal's number at the end.
int runWeb(const std::vector<std::string>& words);

}  // namespace vantrell::platform
