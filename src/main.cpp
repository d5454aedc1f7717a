// vantrell: the Vantrell Door for WILDCAT! boards.
#include <cstdio>
#include <string>

#include "platform/port_map_file.hpp"
#include "platform/real_machine.hpp"
#include "start/startup.hpp"
#include "state/ascii_case.hpp"

int main(int argc, char** argv) {
    const std::string tail = vantrell::start::commandTail(argc, argv);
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
    options.offerConsole = options.callerRun || vantrell::state::upperCasedAscii(tail) == "LOCAL";
    vantrell::platform::RealMachine machine(std::move(options));
    return vantrell::start::runToExitStatus(machine, tail);
}
