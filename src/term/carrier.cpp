#include "term/carrier.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "model/pc_colours.hpp"
#include "model/serial_settings.hpp"
#include "model/timing.hpp"
#include "runtime/door_session.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"

namespace vantrell::term {

using model::PcColour;
using state::DoorState;
using state::exitToBbs;
using state::state;

namespace steps = runtime::steps;

namespace {

// A CTS wait looks at the modem lines again this often; keys and signals
// wake it at once.
using model::timing::kModemRecheckMillis;

}  // namespace

[[noreturn]] void carrierLost() {
    DoorState& s = state();
    steps::hotKeys().setEnabled(false);
    steps::setWindow(1, 25);
    steps::clearScreen();
    const int column = static_cast<int>(std::floor((51.0 - static_cast<double>(s.config.bbsName.size())) / 2.0));
    for (int i = 0; i < 4; ++i) steps::writeScreen("", true);
    steps::setColours(PcColour::LightRed, PcColour::Black);
    steps::moveToColumn(column);
    steps::writeScreen("Carrier Dropped - Returning to " + s.config.bbsName, true);
    exitToBbs(false);
}

bool remoteActive() { return state().localMode != state::kLocalRun && steps::serialOpen(); }

void checkCarrier() {
    DoorState& s = state();
    if (s.localMode == state::kLocalRun || !steps::serialOpen()) return;
    if (steps::readRegister(model::portAddress(s.msrAddress)) >= runtime::msr::kDcd) return;
    carrierLost();
}

void waitClearToSend() {
    DoorState& s = state();
    if (s.localMode == state::kLocalRun || !steps::serialOpen()) return;
    if (s.errorSeen != state::kNoErrorSeen || runtime::session().run.sysopEndsCall) return;
    while ((steps::readRegister(model::portAddress(s.msrAddress)) & runtime::msr::kCts) == 0) {
        // A handler run at a boundary may have started the error trap or
        // sent the caller back.
        if (s.errorSeen != state::kNoErrorSeen || runtime::session().run.sysopEndsCall) return;
        steps::waitForInput(kModemRecheckMillis, false);
    }
}

}  // namespace vantrell::term
