#include "model/errors.hpp"

#include <cstdio>

namespace vantrell::model {

namespace {

struct ErrorTexts {
    ErrorNumber number;
    std::string_view text;         // the run-time error's own text
    std::string_view trapMessage;  // what the error trap shows, when it shows one
    std::string_view shortText;    // the port map loader's words for it, when it has them
};

constexpr ErrorTexts kErrorTexts[] = {
    {kIllegalFunctionCall, "Illegal function call", "", ""},
    {kOutOfMemory, "Out of memory", "", ""},
    {kDeviceTimeout, "Device timeout", "", ""},
    {kBadFileNumber, "Bad file name or number", "", ""},
    {kFileNotFound, "File not found", "File not found", ""},
    {kDeviceIoError, "Device I/O error", "Comm Port I/O Error", ""},
    {kFileAlreadyExists, "File already exists", "", ""},
    {kDiskFull, "Disk full", "", ""},
    {kInputPastEnd, "Input past end of file", "", ""},
    {kBadFileName, "Bad file name", "Bad file name specified", "bad file name"},
    {kTooManyFiles, "Too many files", "", ""},
    {kDeviceUnavailable, "Device unavailable", "", ""},
    {kBufferOverflow, "Communication-buffer overflow", "", ""},
    {kPermissionDenied, "Permission denied", "Permission denied", "permission denied"},
    {kDiskNotReady, "Disk not ready", "", ""},
    {kRenameAcrossDisks, "Rename across disks", "", ""},
    {kPathFileAccessError, "Path/File access error", "", "not a readable file"},
    {kPathNotFound, "Path not found", "", ""},
};

const ErrorTexts* textsOf(int number) {
    for (const ErrorTexts& entry : kErrorTexts) {
        if (entry.number == number) return &entry;
    }
    return nullptr;
}

void appendEscaped(std::string& into, unsigned char byte) {
    constexpr std::string_view kHex = "0123456789abcdef";
    into += "\\x";
    into += kHex[byte >> 4];
    into += kHex[byte & 0xf];
}

}  // namespace

std::string_view errorText(int number) {
    const ErrorTexts* entry = textsOf(number);
    return entry ? entry->text : "Unprintable error";
}

std::string_view trapMessage(int number) {
    const ErrorTexts* entry = textsOf(number);
    return entry ? entry->trapMessage : "";
}

std::string_view shortText(int number) {
    const ErrorTexts* entry = textsOf(number);
    return entry ? entry->shortText : "";
}

std::string errorReport(const RunTimeError& error) {
    std::string line =
        "vantrell: error " + std::to_string(error.number) + " (" + std::string(errorText(error.number)) + ")";
    if (error.subject.empty()) return line;
    line += ": ";
    for (char c : error.subject) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            line += ' ';
        } else if (byte < 0x20 || byte == 0x7f) {
            appendEscaped(line, byte);
        } else {
            line += c;
        }
    }
    return line;
}

std::string quotedFileText(std::string_view text) {
    constexpr std::string_view kCut = "...";
    std::string quoted;
    // Where the text is cut when it does not fit whole: after the last
    // character that leaves room for the mark of the cut.
    std::size_t cutAt = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            quoted += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            appendEscaped(quoted, byte);
        } else {
            quoted += c;
        }
        if (quoted.size() <= kMostQuotedCharacters - kCut.size()) cutAt = quoted.size();
        if (quoted.size() > kMostQuotedCharacters) {
            quoted.resize(cutAt);
            return quoted + std::string(kCut);
        }
    }
    return quoted;
}

std::string causeLogStamp(int month, int day, int year, int hour, int minute, int second) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d at %02d:%02d:%02d ", month, day, year, hour, minute, second);
    return stamp;
}

}  // namespace vantrell::model
