#include "model/serial_settings.hpp"
#include "term/carrier.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "model/pc_colours.hpp"
#include "model/timing.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "runtime/door_session.hpp"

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

// What must be up before a send under one look: CTS while its waits hold, and
// the carrier when it is checked before.
std::uint8_t upBeforeSend(bool carrier) {
    const DoorState& s = state();
    // The waits for CTS let everything through once the trap has started or
    // the sysop sends the caller back.
    const bool ctsWaits = s.errorSeen == state::kNoErrorSeen && !runtime::session().run.sysopEndsCall;
    return static_cast<std::uint8_t>((ctsWaits ? runtime::msr::kCts : 0) | (carrier ? runtime::msr::kDcd : 0));
}

// The pieces under one look, if they can go so; the carrier must be up before
// them when `before`, and the status after them is returned when `after`.
std::optional<std::uint8_t> sendPiecesAtOnce(std::initializer_list<std::string_view> pieces, bool before, bool after) {
    const DoorState& s = state();
    if (s.localMode == state::kLocalRun) return std::nullopt;
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    const std::optional<steps::RoomAtOnce> room =
        steps::roomAtOnce(model::portAddress(s.msrAddress), upBeforeSend(before), total, false);
    if (!room) return std::nullopt;
    char* at = room->room.data();
    for (const std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    const std::optional<std::uint8_t> status = steps::filledAtOnce(total, after);
    return after ? *status : room->status;
}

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

bool sendClearAtOnce(std::initializer_list<std::string_view> pieces, CarrierCheck carrier) {
    // A carrier found gone before the pieces is reported by the piece path.
    const bool after = carrier == CarrierCheck::kAfter;
    const std::optional<std::uint8_t> status = sendPiecesAtOnce(pieces, !after, after);
    if (!status) return false;
    if (after && *status < runtime::msr::kDcd) carrierLost();
    return true;
}

SentAtOnce sendLineAtOnce(std::initializer_list<std::string_view> pieces) {
    const std::optional<std::uint8_t> status = sendPiecesAtOnce(pieces, true, true);
    if (!status) return SentAtOnce::kNo;
    return *status < runtime::msr::kDcd ? SentAtOnce::kCarrierGone : SentAtOnce::kCarrierUp;
}

std::span<char> roomForLinesAtOnce() {
    const DoorState& s = state();
    if (s.localMode == state::kLocalRun) return {};
    const std::optional<steps::RoomAtOnce> room =
        steps::roomAtOnce(model::portAddress(s.msrAddress), upBeforeSend(true), 0, true);
    return room ? room->room : std::span<char>();
}

SentAtOnce linesFilled(std::size_t bytes) {
    return *steps::filledAtOnce(bytes, true) < runtime::msr::kDcd ? SentAtOnce::kCarrierGone : SentAtOnce::kCarrierUp;
}

}  // namespace vantrell::term
