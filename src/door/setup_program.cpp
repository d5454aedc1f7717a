/*
 * Collects the door's configuration by asking one question after another and saves it as plain
 * lines. runSetup passes the DoorConfig from askSetupQuestions through formatConfigFile to
 * saveUtilityFile, so the file is touched only once the questions have been answered.
 */
#include "door/setup_program.hpp"

#include "door/utility_file.hpp"
#include "model/ascii_case.hpp"
#include "model/errors.hpp"
#include "runtime/keyboard_line_input.hpp"

namespace vantrell::door {

using state::DoorConfig;

DoorConfig askSetupQuestions(runtime::Machine& machine) {
    model::PcScreen& screen = machine.screen();
    runtime::KeyboardLineReader reader(machine, "SETUP");
    DoorConfig config;
    config.bbsName = reader.askQuestion("Enter your BBS name: ");
    config.sysopFirstName = reader.askQuestion("SYSOP First Name:");
    config.sysopLastName = reader.askQuestion("SYSOP Last Name:");
    screen.write("Enter the PATH to either CALLINFO.BBS (Wildcat 2.x) or", true);
    screen.write("DOOR.SYS (Wildcat 3.x) EXAMPLE: C:\\WC\\Callinfo.bbs", true);
    config.dropFilePath = reader.askQuestion("Enter PATH to data file:");
    const std::string lock = model::upperCasedAscii(reader.askQuestion("Do you want to lock your COM port (Y/N):"));
    // The whole answer must be one letter: "y" is raised to "Y" and leads to the speed question,
    // while "yes" becomes "YES", skips it and stores "NO".
    config.lockSpeed = lock == "Y" ? reader.askQuestion("What baud rate to lock at (19200 MAX):") : "NO";
    config.bbsVersion = reader.askQuestion("What version of WILDCAT! are you using (2 or 3):");
    return config;
}

std::string formatConfigFile(const DoorConfig& config) {
    std::string contents;
    // The values carry no labels, so position alone tells them apart; an empty answer still takes
    // up its line.
    for (const std::string* value : {&config.bbsName, &config.sysopFirstName, &config.sysopLastName,
                                     &config.dropFilePath, &config.lockSpeed, &config.bbsVersion}) {
        contents += *value + "\r\n";
    }
    return contents;
}

void runSetup(runtime::Machine& machine) {
    model::PcScreen& screen = machine.screen();
    screen.clear();
    screen.write("", true);
    screen.write("The Vantrell Door -- v2.0 -- Setup Program", true);
    screen.write("", true);

    const DoorConfig config = askSetupQuestions(machine);
    saveUtilityFile(machine, "SETUP", "van20.cfg", formatConfigFile(config));
    // Reached only after a good save, since a failed one leaves saveUtilityFile by ProcessExit{3}.
    machine.present(true);
    throw model::ProcessExit{0};
}

}  // namespace vantrell::door
