#include "model/port_map.hpp"

#include <array>
#include <string>

#include "model/errors.hpp"
#include "model/trim.hpp"

namespace vantrell::model {

namespace {

constexpr std::string_view kStdioWord = "stdio";
constexpr std::string_view kTelnetWord = "telnet";

// A CR is trimmed like a blank: files written on DOS keep theirs when split
// at line feeds.
constexpr std::string_view kBlanks = " \t\r";

[[noreturn]] void failAt(std::size_t lineNumber, const std::string& problem) {
    throw PortMapError(std::string(kPortMapFileName) + " line " + std::to_string(lineNumber) + ": " + problem);
}

bool isPortName(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "COM") return false;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

PortTarget parseTarget(std::size_t lineNumber, std::string_view target) {
    if (target == kStdioWord) return PortTarget{true, "", false};
    if (target == kTelnetWord) return PortTarget{true, "", true};
    if (target.empty() || target.front() != '/') {
        failAt(lineNumber, "target must be an absolute device path, stdio or telnet");
    }
    return PortTarget{false, std::string(target), false};
}

}  // namespace

bool PortMap::anyStdio() const {
    for (const PortTarget& port : ports) {
        if (port.stdio) return true;
    }
    return door32 && door32->stdio;
}

const PortTarget& PortMap::forPort(int n) const {
    if (n < 1 || n > static_cast<int>(ports.size())) throw RunTimeError{kBadFileName};
    return ports[static_cast<std::size_t>(n - 1)];
}

PortMap defaultPortMap() {
    PortMap map;
    for (std::size_t i = 0; i < map.ports.size(); ++i) {
        map.ports[i] = PortTarget{false, "/dev/ttyS" + std::to_string(i)};
    }
    return map;
}

void PortMapParser::apply(std::string_view text) {
    ++lineNumber_;
    std::string_view line = trimBlanks(text, kBlanks);
    if (line.empty() || line.front() == '#') return;

    std::size_t equals = line.find('=');
    std::string_view name = trimBlanks(line.substr(0, equals), kBlanks);
    if (equals != std::string_view::npos && name == kDoor32PortWord) {
        if (door32Given_) failAt(lineNumber_, std::string(name) + " given twice");
        door32Given_ = true;
        map_.door32 = parseTarget(lineNumber_, trimBlanks(line.substr(equals + 1), kBlanks));
        return;
    }
    if (equals == std::string_view::npos || !isPortName(name)) {
        failAt(lineNumber_, "expected COMn=TARGET or DOOR32=TARGET");
    }
    if (name.size() != 4 || name[3] < '1' || name[3] > '4') {
        failAt(lineNumber_, "unknown port " + std::string(name));
    }
    const auto slot = static_cast<std::size_t>(name[3] - '1');
    if (given_[slot]) failAt(lineNumber_, std::string(name) + " given twice");
    given_[slot] = true;

    map_.ports[slot] = parseTarget(lineNumber_, trimBlanks(line.substr(equals + 1), kBlanks));
}

}  // namespace vantrell::model
