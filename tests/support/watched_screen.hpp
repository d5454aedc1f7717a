#pragma once
// The sysop's screen of a headless door, as vantrell CONSOLE sees it: a
// board's run prints no screen of its own, so a test reads it from the
// door's console socket.
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"

namespace vantrell::testing {
class ConsolePeer;
}

namespace vantrell::e2e {

class WatchedScreen {
public:
    // Waits for the door in `dir` to listen for consoles and attaches.
    explicit WatchedScreen(const fs::path& dir);
    ~WatchedScreen();
    WatchedScreen(const WatchedScreen&) = delete;
    WatchedScreen& operator=(const WatchedScreen&) = delete;

    bool attached() const { return attached_; }
    // The door's last screen, once the door has closed its consoles: each
    // row without its trailing blanks, code page 437 as UTF-8, the empty
    // rows at the bottom left out.
    std::vector<std::string> lastRows();
    // The same rows, each ended by a line feed.
    std::string lastText();

private:
    std::unique_ptr<testing::ConsolePeer> peer_;
    bool attached_ = false;
};

}  // namespace vantrell::e2e
