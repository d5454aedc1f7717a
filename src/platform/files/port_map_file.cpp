#include "platform/files/port_map_file.hpp"

#include <string>

#include "model/errors.hpp"
#include "platform/files/text_file.hpp"

namespace vantrell::platform {

using model::PortMap;
using model::PortMapError;
using model::PortMapParser;
using model::RunTimeError;
using model::defaultPortMap;
using model::kPortMapFileName;

namespace {

std::string describeReadError(int number) {
    const std::string_view text = model::shortText(number);
    return text.empty() ? "error " + std::to_string(number) : std::string(text);
}

}  // namespace

PortMap loadPortMap(const std::string& path) {
    PortMapParser parser;
    try {
        TextFileReader reader = TextFileReader::settingsFile(path);
        while (!reader.atEnd()) parser.apply(reader.readLine());
    } catch (const RunTimeError& error) {
        // No file (or no directory for it) means the defaults are wanted.
        if (error.number == model::kFileNotFound || error.number == model::kPathNotFound) return defaultPortMap();
        // A file the door refuses to obey says why and how to mend it.
        if (error.number == model::kPathFileAccessError && !error.subject.empty() && error.subject != path) {
            throw PortMapError(std::string(kPortMapFileName) + ": error " + std::to_string(error.number) + " (" +
                               std::string(model::errorText(error.number)) + "): " + error.subject);
        }
        throw PortMapError(std::string(kPortMapFileName) + ": cannot read " + path + ": " +
                           describeReadError(error.number));
    }
    return parser.map();
}

}  // namespace vantrell::platform
