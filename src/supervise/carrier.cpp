#include "supervise/carrier.hpp"

#include <cmath>
#include <string>

#include "platform/serial_port.hpp"
#include "platform/services.hpp"
#include "start/door_state.hpp"
#include "start/exit.hpp"

namespace vantrell {

namespace sys = platform::sys;

namespace {

// How long a CTS wait sleeps before it looks at the modem lines again; keys
// and signals wake it at once.
constexpr int kModemRecheckMillis = 50;

[[noreturn]] void carrierLost() {
    DoorState& s = state();
    sys::hotKeys().setEnabled(false);
    sys::setWindow(1, 25);
    sys::clearScreen();
    const int column = static_cast<int>(std::floor((51.0 - static_cast<double>(s.config.bbsName.size())) / 2.0));
    for (int i = 0; i < 4; ++i) sys::writeScreen("", true);
    sys::setColours(12, 0);
    sys::moveToColumn(column);
    sys::writeScreen("Carrier Dropped - Returning to " + s.config.bbsName, true);
    exitToBbs(false);
}

}  // namespace

bool remoteActive() { return state().localMode != 1 && sys::serialOpen(); }

void checkCarrier() {
    DoorState& s = state();
    if (s.localMode == 1 || !sys::serialOpen()) return;
    if (sys::readRegister(s.msrAddress) >= platform::msr::kDcd) return;
    carrierLost();
}

void waitClearToSend() {
    DoorState& s = state();
    if (s.localMode == 1 || !sys::serialOpen()) return;
    if (s.errorSeen != 0 || s.sysopEndsCall) return;
    while ((sys::readRegister(s.msrAddress) & platform::msr::kCts) == 0) {
        // A handler run at a boundary may have started the error trap or
        // sent the caller back.
        if (s.errorSeen != 0 || s.sysopEndsCall) return;
        sys::waitForInput(kModemRecheckMillis, false);
    }
}

}  // namespace vantrell
