#include "setupfiles/serial_setup.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "model/ascii_case.hpp"
#include "model/basic_number.hpp"
#include "model/errors.hpp"
#include "model/open_text.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "platform/text_file.hpp"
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
    int speedLine;
    int formatLine;
    bool wholeFormatLine;
    const char* portSeparator;
};

constexpr LineMap kWildcat2{28, "LOCAL", 29, {"COM1", "COM2", "COM3", "COM4"}, 2, 27, false, ":"};
constexpr LineMap kWildcat3{1, "COM0:", 1, {"COM1:", "COM2:", "COM3:", "COM4:"}, 2, 3, true, ""};

const LineMap& lineMap() { return state().config.bbsVersion == "3" ? kWildcat3 : kWildcat2; }

// Other boards' CALLINFO.BBS goes past WILDCAT!'s codes: 5 a local call, 6
// 38400, 7 any other speed, which line 32 gives.
constexpr int kLocalCallCode = 5;
constexpr int kCallInfoSpeedLine = 32;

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
    s.speedLabel = s.callerSpeed;
    model::SerialSettings settings = boardLineSettings(false);
    settings.handover = model::Handover::LocalMarker;
    steps::openSerial(settings);
}

void readRegisterFile(const char* name) {
    DoorState& s = state();
    platform::TextFileReader file(name);
    s.mcrAddress = model::basicValue(file.readLine());
    s.msrAddress = model::basicValue(file.readLine());
    // Without a UART's modem control register (base+4) and modem status
    // register (base+6) the door could not watch the line: it would wait for
    // clear-to-send for ever. Such a file is a setting the line cannot take.
    if (runtime::registerOffset(s.mcrAddress) != runtime::kModemControlOffset ||
        runtime::registerOffset(s.msrAddress) != runtime::kModemStatusOffset) {
        throw model::RunTimeError{model::kBadFileName};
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
    if (s.door32File) {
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
        s.localMode = 1;
        s.speedLabel = "Local";
        steps::machine().beginLocalRun(s.config.dropFilePath);
        return;
    }
    s.portName = s.dropFileLines[map.portLine];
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
    s.config.lockSpeed = upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    buildColourTable();
    const std::string& formatLine = s.dropFileLines[map.formatLine];
    const std::string format = map.wholeFormatLine ? formatLine : formatLine.substr(0, 1);
    if (format == "7") s.lineSettings = ",E,7,1,CS,DS,CD";
    if (format == "8") s.lineSettings = ",N,8,1,CS,DS,CD";
    s.speedLabel = s.callerSpeed;
    if (!wildcat3 && model::basicValue(speedLine) == kLocalCallCode) s.speedLabel = "Local";
    steps::openSerial(model::parseOpenText(buildOpenText()));
}

}  // namespace vantrell::setupfiles
