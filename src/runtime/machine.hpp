#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/pc_key.hpp"
#include "model/pc_screen.hpp"
#include "runtime/serial_port.hpp"
#include "model/serial_settings.hpp"

namespace vantrell::runtime {

// A clock reading, rounded to the nearest second.
struct ClockReading {
    std::int64_t epochSeconds = 0;  // seconds on a steady civil count (Unix time)
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// Everything the door needs from the operating system. The real machine talks
// to the terminal, the line and the clock; tests install a scripted one.
class Machine {
public:
    virtual ~Machine() = default;

    // The local screen model. Changes are drawn at present().
    virtual model::PcScreen& screen() = 0;

    // A flush point. With `now` false the machine may skip the draw when it
    // drew a moment ago (long output stays fast); with `now` true it draws.
    virtual void present(bool now) = 0;

    // Local key presses decoded since the last call; never waits.
    virtual std::vector<model::PcKey> takeKeys() = 0;
    // The door has sent a good deal since the keyboard was last read: the
    // next takeKeys() reads it whatever its own timing says, so a key is
    // seen within so many bytes of output on a line that takes them as fast
    // as they come. Default: takeKeys() always reads it.
    virtual void keyboardDue() {}

    // How many step boundaries go by for each look at the keyboard and the
    // signals while the door is busy; after every wait the next boundary
    // looks. 1 looks at every boundary.
    virtual int boundaryStride() const { return 1; }

    // True when the local keyboard is a person at a terminal; false when the
    // machine has no terminal (headless) or reads scripted answers.
    virtual bool interactiveKeyboard() const = 0;

    // For the utilities when stdin is not a terminal: the next line of
    // standard input without its line end, or nullopt at end of input or
    // when a termination signal arrived while waiting (left for takeSignal).
    virtual std::optional<std::string> readScriptLine() = 0;

    // Opens the caller line for COM port settings.port. Throws RunTimeError
    // (64 unknown port, 68 device unavailable, 70 permission denied, ...).
    virtual std::unique_ptr<SerialPort> openSerial(const model::SerialSettings& settings) = 0;

    // True when the sysop's ports map gives a line to a run the
    // caller-information file marks local (a board that writes the local
    // marker for a door it runs on standard input/output).
    virtual bool mapsLocalMarker() const { return false; }

    // True when the sysop's ports map turns board colour codes in the
    // announcement into ANSI colours (COLOURCODES=ON).
    virtual bool colourCodes() const { return false; }

    // A run the caller-information file (at `dropFilePath`) marks local
    // begins, with no caller's line: the sysop's screen is chosen now. Throws RunTimeError when there
    // is none the door may draw on (no terminal, or one that may be a
    // board's, with a caller at its far end): such a run would sit silent.
    virtual void beginLocalRun(const std::string& dropFilePath) { static_cast<void>(dropFilePath); }
    // A `vantrell LOCAL` run begins: the sysop's screen is all it shows.
    // Throws RunTimeError when that screen could not be started for want of
    // descriptors, rather than sit silent until the run's time runs out.
    virtual void beginSysopsRun() {}

    virtual ClockReading clock() = 0;

    // A steady count of milliseconds, for the line's short waits.
    virtual std::int64_t steadyMillis() { return clock().epochSeconds * 1000; }

    // Blocks until a local key, a signal, or maxMillis passed; with a `line`
    // also until a received byte (unless outputOnly), a change of its modem
    // lines, or room for the output it holds back (which is then flushed).
    // Never spins.
    virtual void wait(SerialPort* line, bool outputOnly, int maxMillis) = 0;

    // A pending termination signal (SIGHUP, SIGTERM, SIGINT), or 0.
    virtual int takeSignal() = 0;

    // True when a sysop's terminal is there to run the command shell on. A
    // machine without one (headless, or its terminal has gone) never runs a
    // shell: there is nobody to give it to, and the caller's line is no
    // terminal for one.
    virtual bool shellAvailable() { return false; }

    // Runs the interactive command shell on the local terminal and returns
    // when it ends; returns at once, running nothing, when no shell is
    // available. Throws RunTimeError when it cannot be started.
    virtual void runShell() = 0;

    // Makes a bell on the local side.
    virtual void bell() = 0;

    // Restores the local terminal; called on every way out.
    virtual void restoreTerminal() = 0;

    // A message for the person who started the program (a failed utility, a
    // bad port map). Shown on standard error once the terminal is restored.
    virtual void reportError(const std::string& message) = 0;

    // The same for a failure the door writes into its cause log itself: a
    // machine that sends what standard error may not show to that log does
    // not write it twice.
    virtual void reportLoggedError(const std::string& message) { reportError(message); }
};

}  // namespace vantrell::runtime
