/*
 * Leaves the door by closing the serial line, raising DTR where a modem control register is known,
 * and throwing ProcessExit with the status.
 */
#include "start/exit.hpp"

#include <cstdint>

#include "platform/errors.hpp"
#include "platform/services.hpp"
#include "start/door_state.hpp"

namespace vantrell {

namespace {
bool leaving = false;
}

bool exiting() { return leaving; }

void exitToBbs(bool restoreControl, int status) {
    namespace sys = platform::sys;
    leaving = true;
    // Nothing may break in on the way out.
    sys::hotKeys().setEnabled(false);
    DoorState& s = state();
    const bool registerKnown = s.localMode == 0 && s.mcrAddress != 0;
    if (!restoreControl) {
        sys::closeSerial();
        if (registerKnown) {
            const std::uint8_t value = sys::readRegister(s.mcrAddress) | platform::mcr::kDtr;
            sys::writeRegister(s.mcrAddress, value);
        }
    } else {
        // Reading before the close keeps the other control bits as they stood then; the branch
        // above keeps whatever the close left.
        std::uint8_t saved = 0;
        if (registerKnown) saved = sys::readRegister(s.mcrAddress) | platform::mcr::kDtr;
        sys::closeSerial();
        if (registerKnown) sys::writeRegister(s.mcrAddress, saved);
    }
    // Cleared before the throw, so exiting() is already false while the stack unwinds.
    leaving = false;
    throw platform::ProcessExit{status};
}

}  // namespace vantrell
