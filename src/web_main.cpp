// vantrell-web: the page of every node that `vantrell WEB` starts. A program
// of its own, so that the door, started for every call, carries none of the
// page server.
#include <string>
#include <vector>

#include "platform/web/web_bridge.hpp"

int main(int argc, char** argv) { return vantrell::platform::runWeb(std::vector<std::string>(argv + 1, argv + argc)); }
