/*
 * Saves a utility's output file in one replacement and turns a failed write into a reported
 * message and exit status 3.
 */
#include "door/utility_file.hpp"

#include "model/errors.hpp"
#include "platform/files/text_file.hpp"

namespace vantrell::door {

void saveUtilityFile(runtime::Machine& machine, std::string_view utilityName, const std::string& fileName,
                     std::string_view contents) {
    // Only RunTimeError is translated here; anything else thrown passes to the caller unreported.
    try {
        platform::replaceFileAtomically(fileName, contents);
    } catch (const model::RunTimeError& error) {
        machine.reportError(std::string(utilityName) + ": could not write " + fileName + " (error " +
                            std::to_string(error.number) + ": " + std::string(model::errorText(error.number)) +
                            "); the old file is unchanged");
        throw model::ProcessExit{3};
    }
}

}  // namespace vantrell::door
