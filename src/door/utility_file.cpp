#include "door/utility_file.hpp"

#include "platform/errors.hpp"
#include "platform/text_file.hpp"

namespace vantrell::door {
namespace {

std::string_view describeFileError(int number) {
    switch (number) {
        case 52: return "bad file name";
        case 53: return "file not found";
        case 61: return "disk full";
        case 64: return "bad file name";
        case 67: return "too many files";
        case 70: return "permission denied";
        case 75: return "path/file access error";
        case 76: return "path not found";
        default: return "";
    }
}

}  // namespace

void saveUtilityFile(platform::Machine& machine, std::string_view utilityName,
                     const std::string& fileName, std::string_view contents) {
    try {
        platform::replaceFileAtomically(fileName, contents);
    } catch (const platform::RunTimeError& error) {
        std::string reason = "error " + std::to_string(error.number);
        if (const std::string_view text = describeFileError(error.number); !text.empty()) {
            reason += ": ";
            reason += text;
        }
        machine.reportError(std::string(utilityName) + ": could not write " + fileName + " (" +
                            reason + "); the old file is unchanged");
        throw platform::ProcessExit{3};
    }
}

}  // namespace vantrell::door
