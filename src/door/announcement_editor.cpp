/*
 * Reads a ten-line announcement from the sysop's keyboard and writes it as one file. A ruler and
 * numbered prompts guide the typing, and the finished array is joined and handed to
 * saveUtilityFile only after the tenth line, so leaving partway through keeps any earlier
 * vantrell.txt.
 */
#include "door/announcement_editor.hpp"

#include "model/errors.hpp"
#include "runtime/keyboard_line_input.hpp"
#include "door/utility_file.hpp"

namespace vantrell::door {
namespace {

// Three blanks match the prompt's width, then seven ten-character groups put digit 1 over text
// column 10 and digit 7 over column 70.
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

}  // namespace

std::string formatAnnouncementFile(const std::array<std::string, kAnnouncementLines>& lines) {
    std::string contents;
    for (const std::string& line : lines) contents += line + "\r\n";
    return contents;
}

void runEditor(runtime::Machine& machine) {
    model::PcScreen& screen = machine.screen();
    screen.clear();
    screen.write("Vantrell door editor.....", true);
    screen.write("", true);
    screen.write("Enter up to 10 lines for your announcement.", true);
    screen.write("", true);
    screen.write(columnRuler(), true);

    runtime::KeyboardLineReader reader(machine, "TEXT");
    std::array<std::string, kAnnouncementLines> lines;
    int number = 0;
    for (std::string& line : lines) line = reader.readLine(linePrompt(++number));
    screen.write("", true);

    saveUtilityFile(machine, "TEXT", "vantrell.txt", formatAnnouncementFile(lines));
    machine.present(true);
    throw model::ProcessExit{0};
}

}  // namespace vantrell::door
