#include "platform/machine/fatal_restorers.hpp"

#include "platform/console/console_server.hpp"
#include "platform/line/caller_line_modes.hpp"
#include "platform/process/signals.hpp"
#include "platform/terminal/terminal_modes.hpp"

namespace vantrell::platform {

void installSignalHandlersThatRestore() {
    // Registered before the handlers exist, so no fatal signal finds one
    // missing.
    restoreOnFatalSignal(emergencyCallerLineRestore);
    restoreOnFatalSignal(emergencyTerminalRestore);
    restoreOnFatalSignal(emergencyConsoleRemove);
    installSignalHandlers();
}

}  // namespace vantrell::platform
