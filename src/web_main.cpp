// vantrell-web: the page of every node that `vantrell WEB` starts. A program
// of its own, so that the door, started for every call, does not load the
// HTTP server and the TLS libraries under it.
#include <string>
#include <vector>

#include "platform/web_bridge.hpp"

int main(int argc, char** argv) { return vantrell::platform::runWeb(std::vector<std::string>(argv + 1, argv + argc)); }
