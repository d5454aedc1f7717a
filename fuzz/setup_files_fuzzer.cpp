// The start-up readers over arbitrary files: van20.cfg, the caller
// information file it names, and COM3.DEF/COM4.DEF, read into the door state
// and used to open the line on a scripted machine. A run may fail only with
// a RunTimeError; when it succeeds, the line was opened with usable settings.
//
// The input holds the four files in that order, separated by "@@@@\n"; a
// missing part is a missing file. The caller information file is written
// under the configuration's path in capitals, so a path in other letters
// takes the case-blind lookup a board's file needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "runtime/steps.hpp"
#include "setupfiles/config_file.hpp"
#include "setupfiles/drop_file.hpp"
#include "setupfiles/serial_setup.hpp"
#include "state/door_state.hpp"
#include "support/scripted_machine.hpp"

using vantrell::fuzzing::check;
namespace steps = vantrell::runtime::steps;

namespace {

constexpr std::string_view kSeparator = "@@@@\n";
constexpr const char* kConfigName = "van20.cfg";

std::vector<std::string_view> splitParts(std::string_view input) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = input.find(kSeparator);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos) return parts;
        input.remove_prefix(at + kSeparator.size());
    }
}

std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The readers may open anything the configuration names; only names inside
// the private directory are let through, so no input reaches /dev or /proc.
bool staysInside(const std::string& path) {
    return path.empty() || (path[0] != '/' && path.find("..") == std::string::npos);
}

void checkLinesClean(const vantrell::state::DropFileLines& lines) {
    for (const std::string& line : lines.lines) {
        check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
              "a caller information line holds CR, LF or NUL", line);
    }
}

void runStartUp(const std::vector<std::string_view>& parts, vantrell::testing::ScriptedMachine& machine) {
    vantrell::state::DoorState& s = vantrell::state::state();
    s.commandLine = kConfigName;
    vantrell::setupfiles::readConfig();

    const std::string& dropPath = s.config.dropFilePath;
    if (!staysInside(dropPath)) return;
    if (parts.size() > 1 && !dropPath.empty()) {
        vantrell::fuzzing::writeFile(upperCased(dropPath), parts[1]);
    }
    vantrell::setupfiles::readDropFile();
    checkLinesClean(s.dropFileLines);

    if (parts.size() > 2) vantrell::fuzzing::writeFile("COM3.DEF", parts[2]);
    if (parts.size() > 3) vantrell::fuzzing::writeFile("COM4.DEF", parts[3]);
    vantrell::setupfiles::setUpSerialLine();
    if (s.localMode == vantrell::state::kLocalRun) {
        check(!machine.openedWith.has_value(), "a local run opened the line");
        return;
    }
    check(machine.openedWith.has_value(), "set-up returned without opening the line");
    const vantrell::model::SerialSettings& opened = *machine.openedWith;
    vantrell::fuzzing::checkSettingsInRange(opened);
    if (opened.handover != vantrell::model::Handover::Door32) return;
    // What DOOR32.SYS gives: one of its three comm types, a serial line at a
    // speed it can run at, 8 data bits without parity, and a handle that is
    // the file's number or, when it holds none, -1 with the file's text kept.
    check(s.door32File, "a DOOR32.SYS line from another file");
    check(opened.inheritedCommType >= 0 && opened.inheritedCommType <= 2, "comm type outside 0..2");
    check(opened.inheritedCommType != 1 || opened.speed != 0, "a serial line without a speed");
    check(opened.dataBits == 8 && opened.parity == 'N', "a DOOR32.SYS line other than 8N1");
    check(!opened.unreadableHandle || opened.inheritedHandle == -1, "a handle from a line that holds no number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = splitParts(std::string_view(reinterpret_cast<const char*>(data), size));
    vantrell::fuzzing::PrivateDirectory::Inside inside;
    vantrell::fuzzing::writeFile(kConfigName, parts[0]);

    vantrell::state::state() = vantrell::state::DoorState{};
    steps::reset();
    vantrell::testing::ScriptedMachine machine;
    steps::install(&machine);
    vantrell::fuzzing::runExpectingRunTimeErrors([&] { runStartUp(parts, machine); });
    steps::reset();
    vantrell::state::state() = vantrell::state::DoorState{};
    return 0;
}
