// vantrell: the Vantrell Door for WILDCAT! boards.
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_client.hpp"
#include "model/ascii_case.hpp"
#include "platform/port_map_file.hpp"
#include "platform/real_console_system.hpp"
#include "platform/real_machine.hpp"
#include "platform/web_helper.hpp"
#include "start/information.hpp"
#include "start/startup.hpp"

int main(int argc, char** argv) {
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
            std::fprintf(stderr, "vantrell: %s\n", error.what());
            return 2;
        }
        options.stdioMayBeCaller = options.ports.anyStdio();
        options.callerRun = true;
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
