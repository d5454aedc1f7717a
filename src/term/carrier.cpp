#include "term/carrier.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "model/timing.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"

namespace vantrell::term {

using state::DoorState;
using state::exitToBbs;
using state::state;

namespace steps = runtime::steps;

namespace {

// A CTS wait looks at the modem lines again this often; keys and signals
// wake it at once.
using model::timing::kModemRecheckMillis;

[[noreturn]] void carrierLost() {
    DoorState& s = state();
    steps::hotKeys().setEnabled(false);
    steps::setWindow(1, 25);
    steps::clearScreen();
    const int column = static_cast<int>(std::floor((51.0 - static_cast<double>(s.config.bbsName.size())) / 2.0));
    for (int i = 0; i < 4; ++i) steps::writeScreen("", true);
    steps::setColours(12, 0);
    steps::moveToColumn(column);
    steps::writeScreen("Carrier Dropped - Returning to " + s.config.bbsName, true);
    exitToBbs(false);
}

}  // namespace

bool remoteActive() { return state().localMode != 1 && steps::serialOpen(); }

void checkCarrier() {
    DoorState& s = state();
    if (s.localMode == 1 || !steps::serialOpen()) return;
    if (steps::readRegister(s.msrAddress) >= runtime::msr::kDcd) return;
    carrierLost();
}

void waitClearToSend() {
    DoorState& s = state();
    if (s.localMode == 1 || !steps::serialOpen()) return;
    if (s.errorSeen != 0 || s.sysopEndsCall) return;
    while ((steps::readRegister(s.msrAddress) & runtime::msr::kCts) == 0) {
        // A handler run at a boundary may have started the error trap or
        // sent the caller back.
        if (s.errorSeen != 0 || s.sysopEndsCall) return;
        steps::waitForInput(kModemRecheckMillis, false);
    }
}

bool sendClearAtOnce(std::initializer_list<std::string_view> pieces, CarrierCheck carrier) {
    const DoorState& s = state();
    if (s.localMode == 1) return false;
    // The waits for CTS let everything through once the trap has started or
    // the sysop sends the caller back.
    const bool ctsWaits = s.errorSeen == 0 && !s.sysopEndsCall;
    // A carrier found gone before the pieces is reported by the piece path.
    const auto mustBeUp = static_cast<std::uint8_t>((ctsWaits ? runtime::msr::kCts : 0) |
                                                    (carrier == CarrierCheck::kBefore ? runtime::msr::kDcd : 0));
    const bool after = carrier == CarrierCheck::kAfter;
    const std::optional<std::uint8_t> status = steps::sendAtOnce(s.msrAddress, mustBeUp, pieces, after);
    if (!status) return false;
    if (after && *status < runtime::msr::kDcd) carrierLost();
    return true;
}

}  // namespace vantrell::term
