/*
 * Reads the port map file line by line into a parser and returns the map built from it. A read
 * error either gives the default map, when there is no file, or becomes a PortMapError with the
 * path and the reason in words.
 */
#include "platform/port_map_file.hpp"

#include <string>

#include "model/errors.hpp"
#include "platform/text_file.hpp"

namespace vantrell::platform {

using model::PortMap;
using model::PortMapError;
using model::PortMapParser;
using model::RunTimeError;
using model::defaultPortMap;
using model::kPortMapFileName;

namespace {

std::string describeReadError(int number) {
    switch (number) {
        case 70: return "permission denied";
        case 75: return "not a readable file";
        case 64: return "bad file name";
        default: return "error " + std::to_string(number);
    }
}

}  // namespace

// Lines applied before an error go away with the parser, so defaults are not mixed with half a
// file.
PortMap loadPortMap(const std::string& path) {
    PortMapParser parser;
    try {
        TextFileReader reader(path);
        while (!reader.atEnd()) parser.apply(reader.readLine());
    } catch (const RunTimeError& error) {
        // No file (or no directory for it) means the defaults are wanted.
        if (error.number == 53 || error.number == 76) return defaultPortMap();
        throw PortMapError(std::string(kPortMapFileName) + ": cannot read " + path + ": " +
                           describeReadError(error.number));
    }
    return parser.map();
}

}  // namespace vantrell::platform
