#include "setupfiles/config_file.hpp"

#include "platform/files/text_file.hpp"
#include "state/door_state.hpp"

namespace vantrell::setupfiles {

using state::DoorState;
using state::state;

void readConfig() {
    DoorState& s = state();
    // The path is opened as typed; only the mode words ignore case.
    auto file = platform::TextFileReader::settingsFile(s.commandLine);
    s.config.bbsName = file.readLine();
    s.config.sysopFirstName = file.readLine();
    s.config.sysopLastName = file.readLine();
    s.config.dropFilePath = file.readLine();
    s.config.lockSpeed = file.readLine();
    s.config.bbsVersion = file.readLine();
}

}  // namespace vantrell::setupfiles
