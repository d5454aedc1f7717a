#include "setupfiles/drop_file.hpp"

#include "platform/files/file_names.hpp"
#include "runtime/door_session.hpp"
#include "setupfiles/door32_file.hpp"
#include "platform/files/text_file.hpp"
#include "state/door_state.hpp"

namespace vantrell::setupfiles {

using state::DoorState;
using state::DropFileLines;
using state::state;

void readDropFile() {
    DoorState& s = state();
    // Boards write DOOR.SYS or door.sys: the exact name first, then the same
    // name in another letter case.
    platform::TextFileReader file(platform::findCaseInsensitive(s.config.dropFilePath));
    // Nothing past the 80th line is read (no line after the 29th is
    // consulted), so whatever follows it costs neither time nor memory.
    for (int n = 1; n <= DropFileLines::kMaxLines && !file.atEnd(); ++n) s.dropFileLines[n] = file.readLine();
    // A DOOR32.SYS is known by its name: boards that write one may have been
    // set up with either version.
    runtime::session().run.door32File = namesDoor32File(s.config.dropFilePath);
    if (runtime::session().run.door32File) {
        s.userName = s.dropFileLines[state::door32::kRealNameLine];
    } else if (s.config.bbsVersion == "2") {
        s.userName = s.dropFileLines[1];
    } else if (s.config.bbsVersion == "3") {
        s.userName = s.dropFileLines[10];
    }
}

}  // namespace vantrell::setupfiles
