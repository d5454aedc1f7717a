#include "hotkeys/hot_keys.hpp"

#include <string>

#include "door/door_sequence.hpp"
#include "hotkeys/chat.hpp"
#include "hotkeys/drop_to_dos.hpp"
#include "model/pc_key.hpp"
#include "runtime/services.hpp"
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

namespace {

constexpr int kChatKey = 7;
constexpr int kReturnKey = 10;
constexpr float kAdjustSeconds = 300.0f;

struct UserKey {
    int number;
    std::uint8_t shiftByte;
    std::uint8_t scanCode;
};

// Alt-D, Alt-D with Num Lock, grey cursor up/down (E0 prefix) plain and with
// Num Lock, keypad 8 and 2 with Num Lock off.
constexpr UserKey kUserKeys[] = {
    {15, 8, model::scan::kD},      {16, 40, model::scan::kD},   {17, 128, model::scan::kUp},
    {18, 128, model::scan::kDown}, {19, 160, model::scan::kUp}, {20, 160, model::scan::kDown},
    {21, 0, model::scan::kUp},     {22, 0, model::scan::kDown},
};

}  // namespace

void installHotKeys() {
    runtime::HotKeyEngine& keys = steps::hotKeys();
    for (const UserKey& key : kUserKeys) keys.defineUserKey(key.number, key.shiftByte, key.scanCode);
    keys.trapOn(15);
    keys.trapOn(16);
    keys.trapOn(kChatKey);
    if (state().localMode == 1) keys.trapOff(kChatKey);
    for (int n : {kReturnKey, 17, 18, 19, 20, 21, 22}) keys.trapOn(n);
    for (int n : {17, 19, 21}) keys.bind(n, extendCall);
    for (int n : {18, 20, 22}) keys.bind(n, shortenCall);
    keys.bind(15, dropToDos);
    keys.bind(16, dropToDos);
    keys.bind(kReturnKey, [] { returnToBbs(); });
    keys.bind(kChatKey, chatMode);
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
