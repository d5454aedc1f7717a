#include "setupfiles/door32_file.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "model/ascii_case.hpp"
#include "model/errors.hpp"
#include "model/open_text.hpp"
#include "model/trim.hpp"
#include "runtime/door_session.hpp"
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

constexpr std::size_t kDescriptorDigits = 9;
constexpr std::size_t kAnyLength = std::string_view::npos;

// True when a line holds a whole number and nothing else (blanks aside), of
// at most `digits` digits: a number is never guessed from the start of a
// text.
bool wholeNumber(const std::string& line, std::size_t digits) {
    std::string_view text = model::trimBlanks(line, " \t");
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && text.size() <= digits && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The descriptor or comm type a line holds, when it holds nothing else.
std::optional<int> descriptorNumber(const std::string& line) {
    if (!wholeNumber(line, kDescriptorDigits)) return std::nullopt;
    return std::stoi(std::string(model::trimBlanks(line, " \t")));
}

// The rest of line 4 after the board's name `word` (any letter case) at its
// start, or nullopt when the line names another board ("SynchronetX" names
// none).
std::optional<std::string_view> afterBoardName(const std::string& line, std::string_view word) {
    const std::string_view text = model::trimBlanks(line, " \t");
    if (text.size() < word.size() || model::upperCasedAscii(std::string(text.substr(0, word.size()))) != word) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(word.size());
    if (!rest.empty() && std::isalnum(static_cast<unsigned char>(rest.front()))) return std::nullopt;
    return rest;
}

// Synchronet speaks telnet (or SSH, RLogin) to the caller itself: the socket
// it hands a door carries the caller's bytes only.
bool writtenBySynchronet(const std::string& boardLine) { return afterBoardName(boardLine, "SYNCHRONET").has_value(); }

// WWIV 5 writes the time left in seconds ("WWIV 5.9.0").
bool writtenByWwiv5(const std::string& boardLine) {
    const std::optional<std::string_view> rest = afterBoardName(boardLine, "WWIV");
    if (!rest) return false;
    const std::string_view version = model::trimBlanks(*rest, " \t");
    return !version.empty() && version.front() == '5' &&
           (version.size() == 1 || !std::isdigit(static_cast<unsigned char>(version[1])));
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
    const int commType = descriptorNumber(commTypeLine).value_or(-1);
    // Comm type 0 is no local run: no WILDCAT! writes DOOR32.SYS, and the
    // boards that do write 0 for a door they run on standard input/output
    // (a sysop's own local run is `vantrell LOCAL`).
    if (commType != kStdio && commType != kSerial && commType != kSocket) {
        throw model::RunTimeError{model::kBadFileName, s.config.dropFilePath + ": unknown comm type \"" +
                                                           model::quotedFileText(commTypeLine) +
                                                           "\" (0 standard input/output, 1 serial, 2 socket)"};
    }
    const std::string& boardLine = s.dropFileLines[door32::kBoardLine];
    runtime::session().run.door32SecondsLeft = writtenByWwiv5(boardLine);
    // Without the caller's minutes the call clock would run out at once and
    // throw the caller out with "TIME LIMIT EXCEEDED!": a board's mistake
    // that is said at start, before the line is opened.
    const std::string& minutesLine = s.dropFileLines[door32::kMinutesLine];
    if (!wholeNumber(minutesLine, kAnyLength)) {
        const std::string_view minutes = model::trimBlanks(minutesLine, " \t");
        const std::string what = runtime::session().run.door32SecondsLeft ? "seconds" : "minutes";
        throw model::RunTimeError{model::kBadFileName, s.config.dropFilePath + ": the " + what + " left (line 9) " +
                                                           (minutes.empty() ? std::string("are missing")
                                                                            : "\"" + model::quotedFileText(minutes) +
                                                                                  "\" are not a whole number")};
    }
    // The line is the door's one port: its modem registers are COM1's.
    s.mcrAddress = 1020;
    s.msrAddress = 1022;
    s.callerSpeed = s.dropFileLines[door32::kSpeedLine];
    s.config.lockSpeed = model::upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    term::buildColourTable();
    s.speedLabel = s.callerSpeed;
    const bool locked = s.config.lockSpeed != s.callerSpeed;
    model::SerialSettings settings =
        model::concerning(locked ? s.commandLine + " line 5: locked speed \"" +
                                       model::quotedFileText(s.config.lockSpeed) + "\" is not one a serial line runs at"
                                 : s.config.dropFilePath + " line 3: speed \"" + model::quotedFileText(s.callerSpeed) +
                                       "\" is not one a serial line runs at",
                          [commType] { return boardLineSettings(commType == kSerial); });
    settings.handover = model::Handover::Door32;
    settings.inheritedCommType = commType;
    settings.bareSocket = commType == kSocket && writtenBySynchronet(boardLine);
    const std::string& handleLine = s.dropFileLines[door32::kHandleLine];
    const std::optional<int> handle = descriptorNumber(handleLine);
    settings.inheritedHandle = handle.value_or(-1);
    if (!handle) settings.unreadableHandle = model::quotedFileText(model::trimBlanks(handleLine, " \t"));
    runtime::steps::openSerial(settings);
}

}  // namespace vantrell::setupfiles
