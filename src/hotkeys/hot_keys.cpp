#include "hotkeys/hot_keys.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "hotkeys/chat.hpp"
#include "hotkeys/drop_to_dos.hpp"
#include "model/pc_colours.hpp"
#include "model/pc_key.hpp"
#include "model/serial_settings.hpp"
#include "model/timing.hpp"
#include "runtime/door_session.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/status_bar.hpp"

namespace vantrell::hotkeys {

using model::PcColour;
using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::state;
using term::refreshMinutesLeft;
using term::Ending;
using term::write;

namespace steps = runtime::steps;
namespace scan = model::scan;
namespace shift = model::shift;

namespace {

constexpr float kAdjustSeconds = 300.0f;

// F1..F10 are key numbers 1..10, which the engine matches on their scan code
// in any shift state; their rows carry kAnyShift and are not defined as user
// keys. Numbers 15 and up are user keys: exactly their shift byte and scan.
constexpr int kFunctionKeys = 10;
constexpr std::uint8_t kAnyShift = 0xff;

// F7's chat needs a caller to talk to.
enum class Trapped { kAlways, kCallerRunsOnly };

struct HotKey {
    int number;
    std::uint8_t shiftByte;
    std::uint8_t scanCode;
    void (*handler)();
    Trapped trapped;
};

// Every hot key of the sysop's. Grey keys come with the E0 prefix
// (kExtended); keypad 8 and 2 count only with Num Lock off, when they are
// cursor keys.
constexpr HotKey kHotKeys[] = {
    {7, kAnyShift, scan::kF7, chatMode, Trapped::kCallerRunsOnly},                         // F7: chat
    {10, kAnyShift, scan::kF10, returnToBbs, Trapped::kAlways},                            // F10: back to the board
    {15, shift::kAlt, scan::kD, dropToDos, Trapped::kAlways},                              // Alt-D: a shell
    {16, shift::kAlt | shift::kNumLock, scan::kD, dropToDos, Trapped::kAlways},            // Alt-D, Num Lock on
    {17, shift::kExtended, scan::kUp, extendCall, Trapped::kAlways},                       // grey up
    {18, shift::kExtended, scan::kDown, shortenCall, Trapped::kAlways},                    // grey down
    {19, shift::kExtended | shift::kNumLock, scan::kUp, extendCall, Trapped::kAlways},     // grey up, Num Lock on
    {20, shift::kExtended | shift::kNumLock, scan::kDown, shortenCall, Trapped::kAlways},  // grey down, Num Lock on
    {21, shift::kNone, scan::kUp, extendCall, Trapped::kAlways},                           // keypad 8
    {22, shift::kNone, scan::kDown, shortenCall, Trapped::kAlways},                        // keypad 2
};

// A function-key row that named another key or a shift would read as a key
// the engine never matches.
constexpr bool rowsMatchTheEngine() {
    for (const HotKey& key : kHotKeys) {
        const bool functionKey = key.number <= kFunctionKeys;
        if (functionKey != (key.shiftByte == kAnyShift)) return false;
        if (functionKey && key.scanCode != scan::kF1 + key.number - 1) return false;
    }
    return true;
}
static_assert(rowsMatchTheEngine());

}  // namespace

void installHotKeys() {
    runtime::HotKeyEngine& keys = steps::hotKeys();
    const bool callerRun = state().localMode != state::kLocalRun;
    for (const HotKey& key : kHotKeys) {
        if (key.number > kFunctionKeys) keys.defineUserKey(key.number, key.shiftByte, key.scanCode);
        if (key.trapped == Trapped::kAlways || callerRun) {
            keys.trapOn(key.number);
        } else {
            keys.trapOff(key.number);
        }
        keys.bind(key.number, key.handler);
    }
    // Not a hot key: F8 reads as ESC, which ends a chat.
    keys.setKeyText(8, std::string(1, '\x1b'));
}

namespace {

// Each piece of the way back waits for clear-to-send as every send does,
// but a modem that holds CTS down cannot keep the sysop from ending the
// call: once the way out's grace has passed the call ends, and nothing more
// goes into a line that said stop.
void awaitClearToSendOrLeave(std::int64_t deadline) {
    const DoorState& s = state();
    if (!term::remoteActive()) return;
    while ((steps::readRegister(model::portAddress(s.msrAddress)) & runtime::msr::kCts) == 0) {
        const std::int64_t left = deadline - steps::machine().steadyMillis();
        if (left <= 0) exitToBbs(false);
        steps::waitForInput(static_cast<int>(std::min<std::int64_t>(left, model::timing::kModemRecheckMillis)), false);
    }
}

}  // namespace

void returnToBbs() {
    DoorState& s = state();
    // Nothing may break in while the way back waits for the line.
    steps::hotKeys().setEnabled(false);
    // The writes' own waits for clear-to-send know no end: this handler
    // waits for it itself, up to the grace.
    runtime::session().run.sysopEndsCall = true;
    steps::limitBlockedSends(kStalledLineGraceMillis);
    const std::int64_t deadline = steps::machine().steadyMillis() + kStalledLineGraceMillis;
    const auto awaited = [deadline] { awaitClearToSendOrLeave(deadline); };
    awaited();
    write(s.outText);  // what the text being written holds, shown once more
    awaited();
    write("");
    awaited();
    write("Sysop has requested that you return to ", PcColour::LightRed, Ending::kPiece);
    awaited();
    write(s.config.bbsName, PcColour::Yellow, Ending::kPiece);
    for (int i = 0; i < 3; ++i) {
        awaited();
        write("");
    }
    awaited();
    write(state::kClosingBanner, PcColour::White, Ending::kPiece);
    awaited();
    write("");
    exitToBbs(false);
}

void extendCall() {
    state().callEnd += kAdjustSeconds;
    refreshMinutesLeft();
}

void shortenCall() {
    state().callEnd -= kAdjustSeconds;
    refreshMinutesLeft();
}

}  // namespace vantrell::hotkeys
