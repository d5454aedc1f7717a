#include "door/utility_file.hpp"

#include "platform/errors.hpp"
#include "platform/text_file.hpp"

namespace vantrell::door {

void saveUtilityFile(platform::Machine& machine, std::string_view utilityName,
                     const std::string& fileName, std::string_view contents) {
    try {
        platform::replaceFileAtomically(fileName, contents);
    } catch (const platform::RunTimeError& error) {
        machine.reportError(std::string(utilityName) + ": could not write " + fileName + " (error " +
                            std::to_string(error.number) + ": " + std::string(platform::errorText(error.number)) +
                            "); the old file is unchanged");
        throw platform::ProcessExit{3};
    }
}

}  // namespace vantrell::door
