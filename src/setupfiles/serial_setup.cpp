#include "setupfiles/serial_setup.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "model/basic_number.hpp"
#include "model/errors.hpp"
#include "model/open_text.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/services.hpp"
#include "platform/text_file.hpp"
#include "setupfiles/door32_file.hpp"
#include "state/ascii_case.hpp"
#include "state/door_state.hpp"
#include "term/dual_output.hpp"

namespace vantrell::setupfiles {

using state::DoorState;
using state::state;
using state::upperCasedAscii;
using term::buildColourTable;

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
        s.localMode = 1;
        s.speedLabel = "Local";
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
    s.callerSpeed = wildcat3 ? speedLine : speedForCode(model::basicValue(speedLine));
    s.config.lockSpeed = upperCasedAscii(s.config.lockSpeed);
    if (s.config.lockSpeed == "NO") s.config.lockSpeed = s.callerSpeed;
    buildColourTable();
    const std::string& formatLine = s.dropFileLines[map.formatLine];
    const std::string format = map.wholeFormatLine ? formatLine : formatLine.substr(0, 1);
    if (format == "7") s.lineSettings = ",E,7,1,CS,DS,CD";
    if (format == "8") s.lineSettings = ",N,8,1,CS,DS,CD";
    s.speedLabel = s.callerSpeed;
    runtime::steps::openSerial(model::parseOpenText(buildOpenText()));
}

}  // namespace vantrell::setupfiles
