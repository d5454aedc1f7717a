/*
 * Turns the text of a ports file, one line at a time, into a map from COM ports to devices or to
 * the caller's own connection. The parser starts from the default map and overwrites only what a
 * line names, so an empty file leaves the defaults. Each line is trimmed, split at its first
 * equals sign and matched against the special words before the numbered ports. A mistake throws
 * with the line number, and whatever earlier lines set stays in the map.
 */
#include "model/port_map.hpp"

#include <array>
#include <string>

#include "model/errors.hpp"
#include "model/trim.hpp"

namespace vantrell::model {

namespace {

constexpr std::string_view kStdioWord = "stdio";
constexpr std::string_view kTelnetWord = "telnet";
constexpr std::string_view kSocketWord = "socket";

// A CR is trimmed like a blank: files written on DOS keep theirs when split
// at line feeds.
constexpr std::string_view kBlanks = " \t\r";

[[noreturn]] void failAt(std::size_t lineNumber, const std::string& problem) {
    throw PortMapError(std::string(kPortMapFileName) + " line " + std::to_string(lineNumber) + ": " + problem);
}

// Checks the shape only, COM and at least one digit in capitals, so COM12 passes here and apply
// can call it an unknown port instead of a malformed line.
bool isPortName(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "COM") return false;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

PortTarget parseTarget(std::size_t lineNumber, std::string_view target) {
    // A comment or a second word after the target would become part of a
    // device path that then fails to open long after start.
    if (target.find_first_of(" \t#") != std::string_view::npos) {
        failAt(lineNumber, "target \"" + quotedFileText(target) +
                               "\" holds a blank or # (a comment goes on a line of its own, starting with #)");
    }
    if (target == kStdioWord) return PortTarget{LineKind::Stdio, ""};
    if (target == kTelnetWord) return PortTarget{LineKind::Telnet, ""};
    if (target == kSocketWord) return PortTarget{LineKind::Socket, ""};
    // An empty value, as in "COM1=", ends here too; testing it first keeps front() off an empty
    // view.
    if (target.empty() || target.front() != '/') {
        failAt(lineNumber, "target must be an absolute device path, stdio, telnet or socket");
    }
    return PortTarget{LineKind::Device, std::string(target)};
}

// Once each: a second line for the same thing is a mistake, not an override.
void markGiven(bool& given, std::size_t lineNumber, std::string_view name) {
    if (given) failAt(lineNumber, quotedFileText(name) + " given twice");
    given = true;
}

}  // namespace

bool PortMap::anyStdio() const {
    // Telnet and Socket count along with Stdio: a socket line falls back to standard input/output
    // when no open socket is named.
    auto onStdio = [](const PortTarget& target) { return target.kind != LineKind::Device; };
    for (const PortTarget& port : ports) {
        if (onStdio(port)) return true;
    }
    return (door32 && onStdio(*door32)) || (local && onStdio(*local));
}

const PortTarget& PortMap::forPort(int n) const {
    // The range is tested before the subtraction, so 0 or a negative number never becomes a huge
    // index.
    if (n < 1 || n > static_cast<int>(ports.size())) throw RunTimeError{kBadFileName};
    return ports[static_cast<std::size_t>(n - 1)];
}

PortMap defaultPortMap() {
    PortMap map;
    for (std::size_t i = 0; i < map.ports.size(); ++i) {
        map.ports[i] = PortTarget{LineKind::Device, "/dev/ttyS" + std::to_string(i)};
    }
    return map;
}

void PortMapParser::apply(std::string_view text) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in the file.
    ++lineNumber_;
    std::string_view line = trimBlanks(text, kBlanks);
    if (line.empty() || line.front() == '#') return;

    std::size_t equals = line.find('=');
    // Without an equals sign this takes the whole line as the name; the value is then empty and
    // the line is refused further down.
    std::string_view name = trimBlanks(line.substr(0, equals), kBlanks);
    const std::string_view value = equals == std::string_view::npos ? "" : trimBlanks(line.substr(equals + 1), kBlanks);
    if (equals != std::string_view::npos && name == kDoor32PortWord) {
        markGiven(door32Given_, lineNumber_, name);
        map_.door32 = parseTarget(lineNumber_, value);
        return;
    }
    // COM0 has to be taken before the numbered ports, where its digit would be refused as an
    // unknown port.
    if (equals != std::string_view::npos && name == kLocalPortWord) {
        markGiven(localGiven_, lineNumber_, name);
        map_.local = parseTarget(lineNumber_, value);
        return;
    }
    if (equals != std::string_view::npos && name == kCharsetWord) {
        markGiven(charsetGiven_, lineNumber_, name);
        if (value != "UTF-8" && value != "CP437") failAt(lineNumber_, "CHARSET must be UTF-8 or CP437");
        map_.utf8Caller = value == "UTF-8";
        return;
    }
    // A switch: ON or OFF, given at most once.
    auto takeSwitch = [&](bool& given, bool& setting) {
        markGiven(given, lineNumber_, name);
        if (value != "ON" && value != "OFF") failAt(lineNumber_, std::string(name) + " must be ON or OFF");
        setting = value == "ON";
    };
    if (equals != std::string_view::npos && name == kColourCodesWord) {
        takeSwitch(colourCodesGiven_, map_.colourCodes);
        return;
    }
    if (equals != std::string_view::npos && name == kLocalScreenWord) {
        takeSwitch(localScreenGiven_, map_.localScreen);
        return;
    }
    if (equals == std::string_view::npos || !isPortName(name)) {
        failAt(lineNumber_, "expected COMn=TARGET, DOOR32=TARGET or CHARSET=UTF-8");
    }
    // Exactly one digit from 1 to 4: COM5, COM10 and COM01 are all refused, which keeps the slot
    // below within 0..3.
    if (name.size() != 4 || name[3] < '1' || name[3] > '4') {
        failAt(lineNumber_, "unknown port " + quotedFileText(name));
    }
    // COM3 gives '3' - '1' = 2, the slot whose default is /dev/ttyS2.
    const auto slot = static_cast<std::size_t>(name[3] - '1');
    markGiven(given_[slot], lineNumber_, name);
    map_.ports[slot] = parseTarget(lineNumber_, value);
    // Set last, so a target that parseTarget refuses leaves the port unnamed and on its default.
    map_.named[slot] = true;
}

}  // namespace vantrell::model
