#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/pc_screen.hpp"
#include "model/port_map.hpp"
#include "model/timing.hpp"
#include "platform/machine/line_factory.hpp"
#include "platform/machine/script_input.hpp"
#include "platform/machine/sysop_terminal.hpp"
#include "runtime/machine.hpp"

namespace vantrell::platform {

class ConsoleServer;

// The machine of a real run: the sysop's terminal as the local screen and
// keyboard, tty devices or standard input/output as the caller's line, the
// system clock and the user's shell. It composes the parts that do each
// (SysopTerminal, LineFactory, waitForEvents, ScriptInput, the consoles) and
// keeps the run's reports.
class RealMachine : public runtime::Machine {
public:
    struct Options {
        model::PortMap ports = model::defaultPortMap();
        // Standard input/output may carry the caller: then they are never the
        // local screen, which is the controlling terminal (/dev/tty) when the
        // caller is not on it.
        bool stdioMayBeCaller = false;
        // A run for a caller (not LOCAL, TEXT or SETUP): the ports map may
        // name the terminal the door was started on.
        bool callerRun = false;
        // A door run (a caller's or LOCAL, not TEXT or SETUP): the sysop's
        // consoles may attach through vantrell.sock.
        bool offerConsole = false;
        // `vantrell LOCAL`: the sysop's screen is all the run shows.
        bool localRun = false;
    };

    explicit RealMachine(Options options);
    ~RealMachine() override;

    model::PcScreen& screen() override { return screen_; }
    void present(bool now) override;
    std::vector<model::PcKey> takeKeys() override;
    void keyboardDue() override { keyboardDue_ = true; }
    int boundaryStride() const override { return model::timing::kBoundaryStride; }
    bool interactiveKeyboard() const override { return terminal_.interactive(); }
    std::optional<std::string> readScriptLine() override;
    std::unique_ptr<runtime::SerialPort> openSerial(const model::SerialSettings& settings) override;
    bool mapsLocalMarker() const override { return options_.ports.local.has_value(); }
    bool colourCodes() const override { return options_.ports.colourCodes; }
    void beginLocalRun(const std::string& dropFilePath) override;
    void beginSysopsRun() override;
    runtime::ClockReading clock() override;
    std::int64_t steadyMillis() override;
    void wait(runtime::SerialPort* line, bool outputOnly, int maxMillis) override;
    int takeSignal() override;
    bool shellAvailable() override;
    void runShell() override;
    void bell() override;
    void restoreTerminal() override;
    void reportError(const std::string& message) override;

    void reportLoggedError(const std::string& message) override;

    // True when standard error is a terminal, not the caller's, in a run
    // whose terminal is proven the sysop's: a sysop typing at it, not a
    // board's pty.
    bool stderrIsTheSysops() const;

    // A caller's run that fails before its machine is built (a broken
    // vantrell.ports): said on standard error where it is a log or the
    // sysop's terminal, else into vantrell.why.
    static void reportBeforeStart(const std::string& message);

private:
    struct Message {
        std::string text;
        bool logged = false;  // in vantrell.why already
    };

    void writeTranscript();
    // The caller's line is known (its descriptors; none for a run without
    // one): whose terminal is whose is decided.
    void decideSysopTerminal(const std::vector<int>& callerFds, bool callerOnStdio);
    // Standard error takes the door's messages: never on the caller's line,
    // and in a caller's run only when it is a log or the run has a sysop's
    // terminal (a board may forward standard error to its caller).
    bool standardErrorAllowed() const;
    void writeStandardError(const Message& message) const;
    // A message of the machine's own for standard error; reportError() is
    // the door's, which also gives up the spare descriptor.
    void note(const std::string& message, bool logged = false);
    // Closes the consoles so that what the run needs has their descriptors;
    // false when there are none to close.
    bool giveUpConsoles();
    void runLocalShell();

    Options options_;
    model::PcScreen screen_;
    SysopTerminal terminal_;
    LineFactory lines_;
    ScriptInput script_;
    std::int64_t lastDrawMillis_ = -1000;
    std::int64_t lastKeyboardPollMillis_ = -1000;
    bool keyboardDue_ = false;
    runtime::ClockReading lastClock_;
    bool lastClockValid_ = false;
    std::vector<Message> errors_;
    bool restored_ = false;
    // Held from the start for the error trap, which reports the failure
    // before it logs it: a run that failed for want of descriptors still
    // has one to append vantrell.err and vantrell.why with.
    int spareFd_ = -1;
    // Declared after the screen it shows, so it goes first.
    std::unique_ptr<ConsoleServer> consoles_;
    // Where the last Alt-D was pressed: 0 the local keyboard, else a console.
    int shellKeySource_ = 0;
};

}  // namespace vantrell::platform
