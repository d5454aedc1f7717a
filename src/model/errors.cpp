#include "model/errors.hpp"

namespace vantrell::model {

namespace {

struct ErrorTexts {
    int number;
    std::string_view text;         // the run-time error's own text
    std::string_view trapMessage;  // what the error trap shows, when it shows one
};

constexpr ErrorTexts kErrorTexts[] = {
    {5, "Illegal function call", ""},
    {7, "Out of memory", ""},
    {24, "Device timeout", ""},
    {52, "Bad file name or number", ""},
    {53, "File not found", "File not found"},
    {57, "Device I/O error", "Comm Port I/O Error"},
    {58, "File already exists", ""},
    {61, "Disk full", ""},
    {62, "Input past end of file", ""},
    {64, "Bad file name", "Bad file name specified"},
    {67, "Too many files", ""},
    {68, "Device unavailable", ""},
    {69, "Communication-buffer overflow", ""},
    {70, "Permission denied", "Permission denied"},
    {71, "Disk not ready", ""},
    {74, "Rename across disks", ""},
    {75, "Path/File access error", ""},
    {76, "Path not found", ""},
};

const ErrorTexts* textsOf(int number) {
    for (const ErrorTexts& entry : kErrorTexts) {
        if (entry.number == number) return &entry;
    }
    return nullptr;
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

std::string errorReport(const RunTimeError& error) {
    std::string line = "vantrell: error " + std::to_string(error.number) + " (" + std::string(errorText(error.number)) + ")";
    if (!error.subject.empty()) line += ": " + error.subject;
    return line;
}

}  // namespace vantrell::model
