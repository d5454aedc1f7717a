#include "hotkeys/hot_keys.hpp"

#include <cstdint>
#include <string>

#include "door/door_sequence.hpp"
#include "hotkeys/chat.hpp"
#include "hotkeys/drop_to_dos.hpp"
#include "model/pc_key.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/dual_output.hpp"
#include "term/status_bar.hpp"

namespace vantrell::hotkeys {

using state::DoorState;
using state::exitToBbs;
using state::kStalledLineGraceMillis;
using state::state;
using term::refreshMinutesLeft;
using term::writeInColour;
using term::writeOut;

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
    const bool callerRun = state().localMode != 1;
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

void returnToBbs() {
    DoorState& s = state();
    s.sysopEndsCall = true;
    steps::limitBlockedSends(kStalledLineGraceMillis);
    writeOut();
    writeOut();
    s.outText = "Sysop has requested that you return to ";
    writeInColour(12);
    s.outText = s.config.bbsName;
    writeInColour(14);
    for (int i = 0; i < 3; ++i) {
        s.outText.clear();
        writeOut();
    }
    s.outText = door::kClosingBanner;
    writeInColour(15);
    writeOut();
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
