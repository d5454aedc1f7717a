/*
 * Attaches to a door's console socket, then waits for the door to close it and gives back the
 * final screen as UTF-8 text, or nothing if the attach failed.
 */
#include "support/watched_screen.hpp"

#include <unistd.h>

#include "model/cp437.hpp"
#include "model/utf8_cp437.hpp"
#include "support/console_peer.hpp"

namespace vantrell::e2e {

WatchedScreen::WatchedScreen(const fs::path& dir) {
    const fs::path socket = dir / "vantrell.sock";
    // On a timeout peer_ stays null; lastRows() tests attached_ before using it.
    if (!eventually([&] { return ::access(socket.c_str(), F_OK) == 0; })) return;
    peer_ = std::make_unique<testing::ConsolePeer>(socket);
    attached_ = peer_->connected() && peer_->attach();
}

// Defined here because unique_ptr needs the complete ConsolePeer, which the header only declares.
WatchedScreen::~WatchedScreen() = default;

std::vector<std::string> WatchedScreen::lastRows() {
    std::vector<std::string> rows;
    if (!attached_) return rows;
    peer_->waitForClose();
    for (int r = 1; r <= model::PcScreen::kRows; ++r) {
        std::string row = peer_->screen().rowText(r);
        // For an all-blank row npos + 1 wraps to 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        std::string text;
        for (const char c : row) model::appendUtf8(text, model::cp437ToUnicode(static_cast<std::uint8_t>(c)));
        rows.push_back(std::move(text));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

std::string WatchedScreen::lastText() {
    std::string text;
    for (const std::string& row : lastRows()) text += row + "\n";
    return text;
}

}  // namespace vantrell::e2e
