#include "setupfiles/door32_file.hpp"

#include <optional>
#include <string_view>

#include "model/ascii_case.hpp"
#include "model/errors.hpp"
#include "model/open_text.hpp"
#include "model/trim.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "term/dual_output.hpp"

namespace vantrell::setupfiles {

using state::DoorState;
using state::state;
namespace door32 = state::door32;

namespace {

constexpr int kStdio = 0;
constexpr int kSerial = 1;
constexpr int kSocket = 2;

// Boards of today run 8 data bits without parity; the door watches the
// modem lines itself.
constexpr const char* kLineSettings = ",N,8,1,CS,DS,CD";

// The whole number a line holds and nothing else (blanks aside), of at most
// nine digits: a descriptor is never guessed from the start of a text.
std::optional<int> wholeNumber(const std::string& line) {
    std::string_view text = model::trimBlanks(line, " \t");
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace

model::SerialSettings boardLineSettings(bool speedNeeded) {
    DoorState& s = state();
    s.lineSettings = kLineSettings;
    try {
        // An open text without a speed would run at its default of 300: a
        // board that wrote none gave no speed to run at.
        if (s.config.lockSpeed.empty()) throw model::RunTimeError{model::kBadFileName};
        return model::parseLineFields(s.config.lockSpeed + s.lineSettings);
    } catch (const model::RunTimeError&) {
        // A socket or standard input/output has no speed: what the board
        // writes there is only shown. A serial line needs one it can run at.
        if (speedNeeded) throw;
        model::SerialSettings settings = model::parseLineFields(s.lineSettings);
        settings.speed = 0;
        return settings;
    }
}

bool namesDoor32File(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return model::upperCasedAscii(name) == "DOOR32.SYS";
}

void setUpDoor32Line() {
    DoorState& s = state();
    const std::string& commTypeLine = s.dropFileLines[door32::kCommTypeLine];
    const int commType = wholeNumber(commTypeLine).value_or(-1);
    // Comm type 0 is no local run: no WILDCAT! writes DOOR32.SYS, and the
    // boards that do write 0 for a door they run on standard input/output
    // (a sysop's own local run is `vantrell LOCAL`).
    if (commType != kStdio && commType != kSerial && commType != kSocket) {
        throw model::RunTimeError{model::kBadFileName, s.config.dropFilePath + ": unknown comm type \"" + commTypeLine +
                                                           "\" (0 standard input/output, 1 serial, 2 socket)"};
    }
    // The line is the door's one port: its modem registers are COM1's.
    s.mcrAddress = 1020;
    s.msrAddress = 1022;
    s.callerSpeed = s.dropFileLines[door32::kSpeedLine];
    s.config.lockSpeed = model::upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    term::buildColourTable();
    s.speedLabel = s.callerSpeed;
    model::SerialSettings settings = boardLineSettings(commType == kSerial);
    settings.handover = model::Handover::Door32;
    settings.inheritedCommType = commType;
    const std::string& handleLine = s.dropFileLines[door32::kHandleLine];
    const std::optional<int> handle = wholeNumber(handleLine);
    settings.inheritedHandle = handle.value_or(-1);
    if (!handle) settings.unreadableHandle = std::string(model::trimBlanks(handleLine, " \t"));
    runtime::steps::openSerial(settings);
}

}  // namespace vantrell::setupfiles
