/*
 * Ends a run by closing the serial line, raising DTR again and throwing model::ProcessExit, whose
 * status runToExitStatus returns; a session flag keeps onSignal from starting a second exit
 * meanwhile.
 */
#include "state/exit.hpp"

#include <cstdint>

#include "model/errors.hpp"
#include "model/serial_settings.hpp"
#include "runtime/door_session.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"

namespace vantrell::state {

namespace {
bool& leaving() { return runtime::session().run.leaving; }
}  // namespace

bool exiting() { return leaving(); }

void exitToBbs(bool restoreControl, int status) {
    namespace steps = runtime::steps;
    leaving() = true;
    // Nothing may break in on the way out.
    steps::hotKeys().setEnabled(false);
    DoorState& s = state();
    // An address still at its initial 0, as when start-up fails early, leaves the register
    // untouched.
    const bool registerKnown = s.localMode == kCallerRun && s.mcrAddress != 0;
    if (!restoreControl) {
        steps::closeSerial();
        if (registerKnown) {
            const std::uint8_t value = steps::readRegister(model::portAddress(s.mcrAddress)) | runtime::mcr::kDtr;
            steps::writeRegister(model::portAddress(s.mcrAddress), value);
        }
    } else {
        std::uint8_t saved = 0;
        // Must be read before the close to keep the run's outputs; the other branch reads
        // afterwards, keeping what the close left.
        if (registerKnown) saved = steps::readRegister(model::portAddress(s.mcrAddress)) | runtime::mcr::kDtr;
        steps::closeSerial();
        if (registerKnown) steps::writeRegister(model::portAddress(s.mcrAddress), saved);
    }
    // Cleared before the throw, so exiting() holds only during the closing steps.
    leaving() = false;
    throw model::ProcessExit{status};
}

}  // namespace vantrell::state
