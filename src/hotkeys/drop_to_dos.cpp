#include "hotkeys/drop_to_dos.hpp"

#include <cmath>
#include <string>

#include "model/pc_colours.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "term/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/status_bar.hpp"

namespace vantrell::hotkeys {

using model::PcColour;
using state::DoorState;
using state::state;
using term::checkCarrier;
using term::drawStatusBar;
using term::write;

namespace steps = runtime::steps;

void dropToDos() {
    // Without a sysop's terminal the key does nothing: telling the caller to
    // wait for a sysop who cannot come would be false, and the caller's line
    // never carries a shell.
    if (!steps::shellAvailable()) return;
    DoorState& s = state();
    write("");
    write("");
    write("Sysop has dropped to DOS.  Please wait...", PcColour::Yellow);
    steps::clearScreen();
    const int column = static_cast<int>(std::floor((54.0 - static_cast<double>(s.programName.size())) / 2.0));
    steps::placeCursor(1, column);
    steps::setColours(PcColour::Yellow, PcColour::Blue);
    steps::writeScreen(" Type", false);
    steps::setColours(PcColour::White, PcColour::Blue);
    steps::writeScreen(" EXIT ", false);
    steps::setColours(PcColour::Yellow, PcColour::Blue);
    steps::writeScreen("to return to " + s.programName + " ", true);
    steps::runShell();
    steps::setColours(PcColour::Yellow, PcColour::Black);
    steps::clearScreen();
    drawStatusBar();
    checkCarrier();
    write("");
    write("Sysop has returned from DOS, You may now resume...", PcColour::Yellow);
    write(" ");
}

}  // namespace vantrell::hotkeys
