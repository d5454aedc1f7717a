#include "door/announcement_editor.hpp"

#include "platform/errors.hpp"
#include "platform/keyboard_line_input.hpp"
#include "platform/text_file.hpp"

namespace vantrell::door {
namespace {

std::string columnRuler() {
    std::string ruler = "   ";
    for (char digit = '1'; digit <= '7'; ++digit) ruler += std::string(9, '-') + digit;
    return ruler;
}

// " 1:" .. "10:": three characters, so every line's text starts in column 4
// under the ruler.
std::string linePrompt(int number) {
    std::string prompt = std::to_string(number) + ":";
    return prompt.size() < 3 ? " " + prompt : prompt;
}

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

std::string formatAnnouncementFile(const std::array<std::string, kAnnouncementLines>& lines) {
    std::string contents;
    for (const std::string& line : lines) contents += line + "\r\n";
    return contents;
}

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

void runEditor(platform::Machine& machine) {
    platform::PcScreen& screen = machine.screen();
    screen.clear();
    screen.write("Vantrell door editor.....", true);
    screen.write("", true);
    screen.write("Enter up to 10 lines for your announcement.", true);
    screen.write("", true);
    screen.write(columnRuler(), true);

    platform::KeyboardLineReader reader(machine, "TEXT");
    std::array<std::string, kAnnouncementLines> lines;
    int number = 0;
    for (std::string& line : lines) line = reader.readLine(linePrompt(++number));
    screen.write("", true);

    saveUtilityFile(machine, "TEXT", "vantrell.txt", formatAnnouncementFile(lines));
    machine.present(true);
    throw platform::ProcessExit{0};
}

}  // namespace vantrell::door
