#include "support/expected_bytes.hpp"

#include "support/door_fixture.hpp"

namespace vantrell::testing {

std::string doorOpeningBytes(const std::vector<std::string>& announcement) {
    std::string bytes = "\f\r\n" + colour(14) + std::string(79, ' ') + "\r\n";
    bytes += colour(13) + "The VANTRELL DOOR by Q&Z Software" + colour(15) + "    Version 2.0\r\n";
    bytes += colour(13) + "The Q&Z BBS             (555) 555-0142" + colour(15) + "       09/25/91\r\n";
    bytes += "\r\n";
    for (const std::string& line : announcement) bytes += colour(14) + line + "\r\n";
    bytes += "\r\n";
    bytes += colour(15) + "Press [" + colour(10) + "ENTER" + colour(15) + "] to continue...";
    return bytes;
}

std::string doorClosingBytes() {
    return "\r\n\r\n" + colour(15) + "\xae " + colour(9) + "Turning control over to " + colour(12) +
           "door program.... " + colour(14) + "Meeoow" + colour(15) + " \xaf\r\n";
}

}  // namespace vantrell::testing
