#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/pc_key.hpp"
#include "model/pc_screen.hpp"

// What `vantrell WEB` says about a node to the browser, and what it takes
// from it: the pieces that need no sockets, so that they are tested alone.
namespace vantrell::model::web {

// The caller's name and minutes as the door's status bar (row 24) shows
// them; empty when the row holds none.
struct StatusFields {
    std::string caller;
    std::string minutes;
    bool operator==(const StatusFields&) const = default;
};
StatusFields statusFieldsOf(const PcScreen& screen);

// One node as a JSON object: its place on the page, its name, and either "idle":true or its screen
// ("text": the 2000 cells as Unicode glyphs, "attrs": 2000 attribute bytes
// as hex, fg | bg << 4), cursor and status fields. Without `attributes`
// there is no "attrs": the page keeps those it was sent last.
std::string nodeJson(std::size_t index, std::string_view name, const PcScreen* screen, bool attributes = true);

// A JSON string literal (quotes included) of UTF-8 `text`.
std::string jsonString(std::string_view text);

// The keys in the bytes a page sent, read as a terminal's (xterm sequences,
// UTF-8 text): a key list is whole, so an ESC at its end is the ESC key.
// Alt-D is never among them: on a console it opens the sysop's shell on that
// console's terminal, and a browser has none to give.
std::vector<PcKey> keysFromPage(std::string_view typed);

// Compares in time that depends only on the lengths, so that the secret
// cannot be found a byte at a time by timing the answers.
bool sameSecret(std::string_view given, std::string_view secret);

struct ListenAddress {
    std::string host;
    int port = 0;
    bool operator==(const ListenAddress&) const = default;
};
// "ADDR:PORT" (an IPv6 address in brackets); nullopt when malformed.
std::optional<ListenAddress> parseListenAddress(std::string_view text);
// 127.0.0.0/8, ::1 and "localhost": reachable from this machine only.
bool isLoopback(std::string_view host);

}  // namespace vantrell::model::web
