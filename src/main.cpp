// vantrell: the Vantrell Door for WILDCAT! boards.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "console/console_client.hpp"
#include "model/ascii_case.hpp"
#include "platform/base/inherited_descriptors.hpp"
#include "platform/files/port_map_file.hpp"
#include "platform/machine/real_console_system.hpp"
#include "platform/machine/real_machine.hpp"
#include "platform/process/signals.hpp"
#include "platform/process/web_helper.hpp"
#include "start/information.hpp"
#include "start/startup.hpp"

namespace {

int runMain(int argc, char** argv) {
    // WEB takes options and several directories: its words are taken as
    // they are (its options begin with a dash), not joined into a command tail.
    if (argc >= 2 && vantrell::model::upperCasedAscii(argv[1]) == "WEB") {
        return vantrell::platform::runWebHelper(std::vector<std::string>(argv + 2, argv + argc));
    }
    // Asked for before anything else: no terminal, line or file is touched.
    if (const auto asked = vantrell::start::informationAskedFor(argc, argv);
        asked != vantrell::start::Information::None) {
        const std::string text = vantrell::start::informationText(asked);
        if (asked == vantrell::start::Information::Misuse) {
            std::fputs(text.c_str(), stderr);
            return vantrell::start::kMisuseStatus;
        }
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "vantrell: cannot write to standard output\n");
            return 1;
        }
        return 0;
    }
    const std::string tail = vantrell::start::commandTail(argc, argv);
    if (const auto node = vantrell::start::consoleDirectory(tail)) {
        vantrell::platform::RealConsoleSystem system;
        return vantrell::console::runConsole(system, *node);
    }
    vantrell::platform::RealMachine::Options options;
    if (!vantrell::start::isModeWord(tail)) {
        // Only a caller run needs to know where the ports go; a broken map is
        // reported before anything else happens.
        try {
            options.ports = vantrell::platform::loadPortMap("vantrell.ports");
        } catch (const std::exception& error) {
            vantrell::platform::RealMachine::reportBeforeStart(std::string("vantrell: ") + error.what());
            return 2;
        }
        options.stdioMayBeCaller = options.ports.anyStdio();
        options.callerRun = true;
    } else if (vantrell::model::upperCasedAscii(tail) == "LOCAL") {
        // Only its word on whose terminal this is counts here: LOCAL has no
        // caller's line, and a map it cannot use gives it no shell.
        try {
            options.ports.localScreen = vantrell::platform::loadPortMap("vantrell.ports").localScreen;
        } catch (const std::exception&) {
            options.ports.localScreen = false;
        }
    }
    // Door runs offer the sysop's console; the utilities do not.
    options.localRun = vantrell::model::upperCasedAscii(tail) == "LOCAL";
    options.offerConsole = options.callerRun || options.localRun;
    vantrell::platform::RealMachine machine(std::move(options));
    const int status = vantrell::start::runToExitStatus(machine, tail);
    // A board that passes nothing gets error 52 as ever; a sysop who typed
    // the bare name at a shell also learns what to type.
    if (tail.empty() && machine.stderrIsTheSysops()) {
        std::fputs(vantrell::start::informationText(vantrell::start::Information::Help).c_str(), stderr);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a hang-up or termination while starting is
    // recorded and honoured, never lost.
    vantrell::platform::catchTerminationSignals();
    // Before anything is opened: a board names the caller's line by number.
    vantrell::platform::noteInheritedDescriptors();
    // Memory that runs out outside a door run (a console, the terminal's
    // set-up) still unwinds, so the terminal is given back, and is said as
    // the door's error 7 instead of an abort.
    try {
        return runMain(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vantrell: error 7 (Out of memory)\n", stderr);
        return 1;
    }
}
