#include "setupfiles/drop_file.hpp"

#include "platform/file_names.hpp"
#include "platform/text_file.hpp"
#include "start/door_state.hpp"

namespace vantrell {

void readDropFile() {
    DoorState& s = state();
    // Boards write DOOR.SYS or door.sys: the exact name first, then the same
    // name in another letter case.
    platform::TextFileReader file(platform::findCaseInsensitive(s.config.dropFilePath));
    // Lines past the 80th are read and dropped: no line after the 29th is consulted.
    for (int n = 1; !file.atEnd(); ++n) {
        std::string line = file.readLine();
        if (n <= DropFileLines::kMaxLines) s.dropFileLines[n] = std::move(line);
    }
    if (s.config.bbsVersion == "2") {
        s.userName = s.dropFileLines[1];
    } else if (s.config.bbsVersion == "3") {
        s.userName = s.dropFileLines[10];
    }
}

}  // namespace vantrell
