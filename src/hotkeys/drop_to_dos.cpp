#include "hotkeys/drop_to_dos.hpp"

#include <cmath>
#include <string>

#include "platform/services.hpp"
#include "start/door_state.hpp"
#include "supervise/carrier.hpp"
#include "term/dual_output.hpp"
#include "term/status_bar.hpp"

namespace vantrell {

namespace sys = platform::sys;

void dropToDos() {
    // Without a sysop's terminal the key does nothing: telling the caller to
    // wait for a sysop who cannot come would be false, and the caller's line
    // never carries a shell.
    if (!sys::shellAvailable()) return;
    DoorState& s = state();
    s.outText.clear();
    writeOut();
    s.outText.clear();
    writeOut();
    s.outText = "Sysop has dropped to DOS.  Please wait...";
    writeInColour(14);
    writeOut();
    sys::clearScreen();
    const int column = static_cast<int>(std::floor((54.0 - static_cast<double>(s.programName.size())) / 2.0));
    sys::placeCursor(1, column);
    sys::setColours(14, 1);
    sys::writeScreen(" Type", false);
    sys::setColours(15, 1);
    sys::writeScreen(" EXIT ", false);
    sys::setColours(14, 1);
    sys::writeScreen("to return to " + s.programName + " ", true);
    sys::runShell();
    sys::setColours(14, 0);
    sys::clearScreen();
    drawStatusBar();
    checkCarrier();
    s.outText.clear();
    writeOut();
    s.outText = "Sysop has returned from DOS, You may now resume...";
    writeInColour(14);
    writeOut();
    s.outText = " ";
    writeOut();
}

}  // namespace vantrell
