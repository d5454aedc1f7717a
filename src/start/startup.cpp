#include "start/startup.hpp"

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "door/announcement_editor.hpp"
#include "door/door_sequence.hpp"
#include "door/setup_program.hpp"
#include "hotkeys/hot_keys.hpp"
#include "model/ascii_case.hpp"
#include "model/errors.hpp"
#include "model/pc_colours.hpp"
#include "model/program_title.hpp"
#include "runtime/steps.hpp"
#include "setupfiles/config_file.hpp"
#include "setupfiles/drop_file.hpp"
#include "setupfiles/serial_setup.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "supervise/call_clock.hpp"
#include "supervise/error_trap.hpp"
#include "term/carrier.hpp"

namespace vantrell::start {

using door::runDoor;
using hotkeys::installHotKeys;
using model::PcColour;
using model::upperCasedAscii;
using setupfiles::readConfig;
using setupfiles::readDropFile;
using setupfiles::setUpSerialLine;
using state::DoorState;
using state::exitToBbs;
using state::exiting;
using state::state;
using supervise::onErrorTrap;
using supervise::startCallClock;
using term::checkCarrier;

namespace steps = runtime::steps;

namespace {

// A termination signal ends the run the way the door always leaves: the line
// closed with DTR up so the caller stays with the board. When the caller's
// line is gone (a hang-up that also signalled the door, as when the line is
// the session's terminal), it is the lost carrier it really is.
void onSignal(int signalNumber) {
    if (exiting()) return;
    checkCarrier();
    exitToBbs(false, 128 + signalNumber);
}

}  // namespace

bool isModeWord(const std::string& tail) {
    const std::string mode = upperCasedAscii(tail);
    return mode == "TEXT" || mode == "SETUP" || mode == "LOCAL";
}

std::optional<std::string> consoleDirectory(const std::string& tail) {
    constexpr std::string_view kWord = "CONSOLE";
    if (upperCasedAscii(tail.substr(0, kWord.size())) != kWord) return std::nullopt;
    if (tail.size() > kWord.size() && tail[kWord.size()] != ' ') return std::nullopt;
    const std::size_t first = tail.find_first_not_of(' ', kWord.size());
    if (first == std::string::npos) return ".";
    return tail.substr(first, tail.find_last_not_of(' ') + 1 - first);
}

void setLocalFixedValues() {
    DoorState& s = state();
    s.localMode = state::kLocalRun;
    s.userName = "SysOp";
    s.speedLabel = "Local";
    s.config.bbsName = "DOS";
    s.dropFileLines[5] = "999";
    s.dropFileLines[19] = "999";
}

void commonInitialisation() {
    DoorState& s = state();
    s.crText = "\r";
    s.lfText = "\n";
    s.ffText = "\f";
    installHotKeys();
    s.localErase = "\x1d\x20\x1d";
    s.remoteErase = "\b \b";
    startCallClock();
}

std::string commandTail(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    if (const std::size_t end = tail.find_first_of(std::string("\r\0", 2)); end != std::string::npos) {
        tail.resize(end);
    }
    tail.erase(0, tail.find_first_not_of(' ') == std::string::npos ? tail.size() : tail.find_first_not_of(' '));
    return tail;
}

void runProgram(runtime::Machine& machine, const std::string& tail) {
    steps::install(&machine);
    steps::clearScreen();
    DoorState& s = state();
    s.programName = std::string(model::kProgramName);
    s.programVersion = std::string(model::kProgramVersion);
    s.commandLine = tail;
    const std::string mode = upperCasedAscii(tail);
    if (mode == "TEXT") door::runEditor(machine);
    if (mode == "SETUP") door::runSetup(machine);
    if (mode.empty()) {
        steps::writeScreen("", true);
        steps::writeScreen("Invalid comand line parameters.", true);
        s.localMode = state::kLocalRun;
    }
    steps::setColours(PcColour::LightMagenta, PcColour::Black);
    steps::onTerminationSignal(onSignal);
    try {
        if (mode == "LOCAL") {
            setLocalFixedValues();
            machine.beginSysopsRun();
        } else {
            // A failure reading a file names it in the report after the run.
            model::concerning(s.commandLine, readConfig);
            // An empty line 4 names no file; the report says which line.
            model::concerning(s.config.dropFilePath.empty()
                                  ? s.commandLine +
                                        " line 4 names no caller-information file (run vantrell SETUP "
                                        "again in the node directory, or write the drop file's path there)"
                                  : s.config.dropFilePath,
                              readDropFile);
            setUpSerialLine();
        }
        commonInitialisation();
        runDoor();
    } catch (const model::RunTimeError& failure) {
        onErrorTrap(failure.number, failure.subject);
    } catch (const std::bad_alloc&) {
        // Memory that ran out is a failure of the run like any other: logged,
        // and the caller back to the board.
        onErrorTrap(model::kOutOfMemory);
    } catch (const std::length_error&) {
        onErrorTrap(model::kOutOfMemory);
    }
}

int runToExitStatus(runtime::Machine& machine, const std::string& tail) {
    int status = 0;
    try {
        runProgram(machine, tail);
    } catch (const model::ProcessExit& done) {
        status = done.status;
    } catch (const model::RunTimeError& failure) {
        // A failure the error trap could not take (one inside the trap, or in
        // a utility): the platform's own report.
        machine.reportError(model::errorReport(failure));
        status = 1;
    } catch (const std::bad_alloc&) {
        // Out of memory where no trap takes it (in a utility or the trap
        // itself): said as the door's own error, never an abort.
        machine.reportError(model::errorReport(model::RunTimeError{model::kOutOfMemory}));
        status = 1;
    } catch (const std::length_error&) {
        machine.reportError(model::errorReport(model::RunTimeError{model::kOutOfMemory}));
        status = 1;
    } catch (const std::exception& failure) {
        machine.reportError(std::string("vantrell: internal failure: ") + failure.what());
        status = 70;
    }
    steps::finishProcess();
    return status;
}

}  // namespace vantrell::start
