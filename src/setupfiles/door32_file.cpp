#include "setupfiles/door32_file.hpp"

#include <string_view>

#include "model/errors.hpp"
#include "model/open_text.hpp"
#include "model/trim.hpp"
#include "runtime/services.hpp"
#include "state/ascii_case.hpp"
#include "state/door_state.hpp"
#include "term/dual_output.hpp"

namespace vantrell::setupfiles {

using state::DoorState;
using state::state;
namespace door32 = state::door32;

namespace {

constexpr int kLocal = 0;
constexpr int kSerial = 1;
constexpr int kTelnet = 2;

// Boards of today run 8 data bits without parity; the door watches the
// modem lines itself.
constexpr const char* kLineSettings = ",N,8,1,CS,DS,CD";

// A line that holds a whole number and nothing else (blanks aside), or
// `otherwise`: a descriptor is never guessed from the start of a text.
int wholeNumber(const std::string& line, int otherwise) {
    std::string_view text = model::trimBlanks(line, " \t");
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 9) return otherwise;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return otherwise;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace

bool namesDoor32File(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return state::upperCasedAscii(name) == "DOOR32.SYS";
}

void setUpDoor32Line() {
    DoorState& s = state();
    const std::string& commTypeLine = s.dropFileLines[door32::kCommTypeLine];
    const int commType = wholeNumber(commTypeLine, -1);
    if (commType == kLocal) {
        s.localMode = 1;
        s.speedLabel = "Local";
        return;
    }
    if (commType != kSerial && commType != kTelnet) {
        throw model::RunTimeError{model::kBadFileName, s.config.dropFilePath + ": unknown comm type \"" + commTypeLine +
                                                           "\" (0 local, 1 serial, 2 telnet)"};
    }
    // The line is the door's one port: its modem registers are COM1's.
    s.mcrAddress = 1020;
    s.msrAddress = 1022;
    s.callerSpeed = s.dropFileLines[door32::kSpeedLine];
    s.config.lockSpeed = state::upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    term::buildColourTable();
    s.lineSettings = kLineSettings;
    s.speedLabel = s.callerSpeed;

    model::SerialSettings settings;
    try {
        // An open text without a speed would run at its default of 300: a
        // board that wrote none gave no speed to run at.
        if (s.config.lockSpeed.empty()) throw model::RunTimeError{model::kBadFileName};
        settings = model::parseLineFields(s.config.lockSpeed + s.lineSettings);
    } catch (const model::RunTimeError&) {
        // A socket has no speed: what a telnet board writes there is only
        // shown. A serial line needs one it can run at.
        if (commType == kSerial) throw;
        settings = model::parseLineFields(s.lineSettings);
        settings.speed = 0;
    }
    settings.inheritedCommType = commType;
    settings.inheritedHandle = wholeNumber(s.dropFileLines[door32::kHandleLine], -1);
    runtime::steps::openSerial(settings);
}

}  // namespace vantrell::setupfiles
