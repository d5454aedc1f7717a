#include "setupfiles/serial_setup.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "model/ascii_case.hpp"
#include "model/basic_number.hpp"
#include "model/errors.hpp"
#include "model/open_text.hpp"
#include "runtime/door_session.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "platform/files/text_file.hpp"
#include "setupfiles/door32_file.hpp"
#include "state/door_state.hpp"
#include "term/dual_output.hpp"

namespace vantrell::setupfiles {

using model::upperCasedAscii;
using state::DoorState;
using state::state;
using term::buildColourTable;

namespace steps = runtime::steps;

namespace {

// Which lines of the caller-information file mean what, by board version.
struct LineMap {
    int localMarkerLine;
    const char* localMarker;
    int portLine;
    const char* portNames[4];
    // The same ports as boards other than WILDCAT! write them.
    const char* otherBoardsPortNames[4];
    int speedLine;
    int formatLine;
    bool wholeFormatLine;
    const char* portSeparator;
};

constexpr LineMap kWildcat2{.localMarkerLine = 28,
                            .localMarker = "LOCAL",
                            .portLine = 29,
                            .portNames = {"COM1", "COM2", "COM3", "COM4"},
                            .otherBoardsPortNames = {"1", "2", "3", "4"},
                            .speedLine = 2,
                            .formatLine = 27,
                            .wholeFormatLine = false,
                            .portSeparator = ":"};
constexpr LineMap kWildcat3{.localMarkerLine = 1,
                            .localMarker = "COM0:",
                            .portLine = 1,
                            .portNames = {"COM1:", "COM2:", "COM3:", "COM4:"},
                            .otherBoardsPortNames = {"COM1", "COM2", "COM3", "COM4"},
                            .speedLine = 2,
                            .formatLine = 3,
                            .wholeFormatLine = true,
                            .portSeparator = ""};

const LineMap& lineMap() { return state().config.bbsVersion == "3" ? kWildcat3 : kWildcat2; }

// Other boards' CALLINFO.BBS goes past WILDCAT!'s codes: 5 a local call, 6
// 38400, 7 any other speed, which line 31 gives (the DTE rate).
constexpr int kLocalCallCode = 5;
constexpr int kCallInfoSpeedLine = 31;

bool localCallCode() { return model::basicValue(state().dropFileLines[2]) == kLocalCallCode; }

// The port line's name as WILDCAT! writes it, also for a port another board
// names in its own form; any other text as it is.
std::string portNameOf(const LineMap& map, const std::string& portLine) {
    for (std::size_t i = 0; i < std::size(map.portNames); ++i) {
        if (portLine == map.otherBoardsPortNames[i]) return map.portNames[i];
    }
    return portLine;
}

std::string callInfoSpeed() {
    const DoorState& s = state();
    const double code = model::basicValue(s.dropFileLines[2]);
    const std::string speed = speedForCode(code);
    return speed.empty() ? speedForOtherBoardsCode(code, s.dropFileLines[kCallInfoSpeedLine]) : speed;
}

// A run the file marks local that the ports map gives a line (COM0=): a
// board's door on standard input/output, at whatever speed the file shows.
void setUpLocalMarkerLine(bool wildcat3) {
    DoorState& s = state();
    // The line is the door's one port: its modem registers are COM1's.
    s.mcrAddress = 1020;
    s.msrAddress = 1022;
    s.callerSpeed = wildcat3 ? s.dropFileLines[2] : callInfoSpeed();
    s.config.lockSpeed = upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    buildColourTable();
    s.speedLabel = !wildcat3 && localCallCode() ? "Local" : s.callerSpeed;
    model::SerialSettings settings = boardLineSettings(false);
    settings.handover = model::Handover::LocalMarker;
    steps::openSerial(settings);
}

// What a rejected open text took from the files, named where it came from:
// the port is the caller-information file's, the speed that file's or, when
// locked, the configuration's; the rest is the door's own.
std::string rejectedOpenText(const LineMap& map, bool wildcat3, bool locked) {
    const DoorState& s = state();
    const std::string& drop = s.config.dropFilePath;
    std::string why;
    if (std::find(std::begin(map.portNames), std::end(map.portNames), s.portName) == std::end(map.portNames)) {
        why = drop + " line " + std::to_string(map.portLine) + ": port \"" + model::quotedFileText(s.portName) +
              "\" is not " + map.portNames[0] + " to " + map.portNames[3];
    } else if (locked) {
        why = s.commandLine + " line 5: locked speed \"" + model::quotedFileText(s.config.lockSpeed) +
              "\" is not a speed the door takes";
    } else {
        const bool otherBoardsSpeed = !wildcat3 && model::basicValue(s.dropFileLines[2]) == 7;
        why = drop + " line " + std::to_string(otherBoardsSpeed ? kCallInfoSpeedLine : 2) + ": speed \"" +
              model::quotedFileText(s.callerSpeed) + "\" is not a speed the door takes";
    }
    // Any version but 3 reads the file as WILDCAT! 2.x wrote it: a shifted
    // configuration shows here first.
    if (s.config.bbsVersion != "2" && s.config.bbsVersion != "3") {
        why += " (" + s.commandLine + " line 6 gives the WILDCAT! version \"" +
               model::quotedFileText(s.config.bbsVersion) + "\", read as 2: 2 or 3 is meant)";
    }
    return why;
}

void readRegisterFile(const char* name) {
    DoorState& s = state();
    auto file = platform::TextFileReader::settingsFile(name);
    const std::string control = file.readLine();
    const std::string status = file.readLine();
    s.mcrAddress = model::basicValue(control);
    s.msrAddress = model::basicValue(status);
    // Without a UART's modem control register (base+4) and modem status
    // register (base+6) the door could not watch the line: it would wait for
    // clear-to-send for ever. Such a file is a setting the line cannot take.
    if (runtime::registerOffset(model::portAddress(s.mcrAddress)) != runtime::kModemControlOffset ||
        runtime::registerOffset(model::portAddress(s.msrAddress)) != runtime::kModemStatusOffset) {
        throw model::RunTimeError{
            model::kBadFileName, std::string(name) + ": \"" + model::quotedFileText(control) + "\" and \"" +
                                     model::quotedFileText(status) +
                                     "\" are not a UART's modem control and modem status addresses (base+4 and base+6, "
                                     "with a base that is a multiple of 8, each at most 65535)"};
    }
}

}  // namespace

std::string speedForCode(double code) {
    if (code == 0) return "2400";
    if (code == 1) return "300";
    if (code == 2) return "1200";
    if (code == 3) return "9600";
    if (code == 4) return "19200";
    return "";
}

std::string speedForOtherBoardsCode(double code, const std::string& speedLine) {
    if (code == 6) return "38400";
    if (code == 7) return speedLine;
    return "";
}

std::string buildOpenText() {
    const DoorState& s = state();
    return s.portName + lineMap().portSeparator + s.config.lockSpeed + s.lineSettings;
}

void setUpSerialLine() {
    DoorState& s = state();
    if (runtime::session().run.door32File) {
        setUpDoor32Line();
        return;
    }
    const LineMap& map = lineMap();
    const bool wildcat3 = &map == &kWildcat3;
    if (s.dropFileLines[map.localMarkerLine] == map.localMarker) {
        if (steps::machine().mapsLocalMarker()) {
            setUpLocalMarkerLine(wildcat3);
            return;
        }
        s.localMode = state::kLocalRun;
        s.speedLabel = "Local";
        steps::machine().beginLocalRun(s.config.dropFilePath);
        return;
    }
    s.portName = portNameOf(map, s.dropFileLines[map.portLine]);
    if (s.portName == map.portNames[2]) model::concerning("COM3.DEF", [] { readRegisterFile("COM3.DEF"); });
    if (s.portName == map.portNames[3]) model::concerning("COM4.DEF", [] { readRegisterFile("COM4.DEF"); });
    if (s.portName == map.portNames[0]) {
        s.mcrAddress = 1020;
        s.msrAddress = 1022;
    }
    if (s.portName == map.portNames[1]) {
        s.mcrAddress = 764;
        s.msrAddress = 766;
    }
    const std::string& speedLine = s.dropFileLines[map.speedLine];
    s.callerSpeed = wildcat3 ? speedLine : callInfoSpeed();
    const bool locked = upperCasedAscii(s.config.lockSpeed) != "NO";
    s.config.lockSpeed = upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    buildColourTable();
    const std::string& formatLine = s.dropFileLines[map.formatLine];
    const std::string format = map.wholeFormatLine ? formatLine : formatLine.substr(0, 1);
    if (format == "7") s.lineSettings = ",E,7,1,CS,DS,CD";
    if (format == "8") s.lineSettings = ",N,8,1,CS,DS,CD";
    s.speedLabel = s.callerSpeed;
    if (!wildcat3 && localCallCode()) s.speedLabel = "Local";
    model::SerialSettings settings;
    try {
        settings = model::parseOpenText(buildOpenText());
    } catch (model::RunTimeError& rejected) {
        if (rejected.subject.empty()) rejected.subject = rejectedOpenText(map, wildcat3, locked);
        throw;
    }
    steps::openSerial(settings);
}

}  // namespace vantrell::setupfiles
