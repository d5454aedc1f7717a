#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/errors.hpp"
#include "runtime/buffered_serial_port.hpp"
#include "runtime/machine.hpp"
#include "support/pc_keys.hpp"

namespace vantrell::testing {

// The caller's line as a test drives it: what the door sent, what the caller
// will send, and the modem register values.
class ScriptedLine : public runtime::SerialPort, private runtime::LineExtras {
public:
    ScriptedLine() { offerExtras(*this); }
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    std::string sent;  // every byte the door sent, in order
    std::deque<std::uint8_t> incoming;
    std::uint8_t status = runtime::msr::kDcd | runtime::msr::kCts | runtime::msr::kDsr;
    // When set, each status read asks it instead (e.g. CTS down for a while).
    std::function<std::uint8_t()> statusScript;
    std::uint8_t control = runtime::mcr::kDtr | runtime::mcr::kRts | runtime::mcr::kOut2;
    std::vector<std::uint8_t> controlWrites;
    bool isClosed = false;
    bool finished = false;
    int statusReads = 0;
    // When set, the next bytesWaiting throws RunTimeError with this number.
    std::optional<model::ErrorNumber> failNextRead;
    // A caller who stopped reading: the line takes no more output.
    bool stalled = false;

    void callerSends(const std::string& bytes);

    std::size_t trySend(std::string_view bytes) override;
    std::size_t bytesWaiting() override;
    std::uint8_t takeByte() override;
    std::uint8_t modemStatus() override;
    std::uint8_t modemControl() override { return control; }
    void setModemControl(std::uint8_t value) override;
    void close() override;
    bool closed() const override { return isClosed; }
    // No descriptor by default: a line without one reads as one whose far
    // side went, whose modem lines are looked at every time. A test of what a
    // wrapping line keeps between looks gives it a number (never polled).
    int inputDescriptor = -1;
    int inputFd() const override { return inputDescriptor; }
    int outputFd() const override { return -1; }
    void finish() override { finished = true; }
    // False: a line whose CTS is always on (a pty, a pipe, a socket), which
    // the send buffer above it fills a whole step of lines at a time.
    bool modemLines = true;
    bool hasModemLines() const override { return modemLines; }
};

// A machine with no operating system behind it. Time stands still. What
// the keyboard brings is scripted: `keys` are pressed already and all come at
// the next takeKeys(); type(), pressExtended() and raise() queue steps that
// come one per takeKeys() or takeSignal(), in order. A wait first runs the
// test's onWait hook; when that brought nothing and nothing is left to come,
// the door would wait forever, and the test fails. A test about time going by
// says so with letTimePass(): from then on such a wait moves the clock on by
// the time the door asked to wait instead.
class ScriptedMachine : public runtime::Machine, private runtime::LineSystem {
public:
    struct NoInputLeft : std::runtime_error {
        NoInputLeft() : std::runtime_error("the program waited for input the test did not script") {}
    };

    explicit ScriptedMachine(bool interactiveKeyboard = true);
    // For the sysop's utilities, which neither open the caller's line nor
    // run the shell: either fails the test.
    static ScriptedMachine forUtility(bool interactiveKeyboard = true);

    model::PcScreen pcScreen;
    std::deque<model::PcKey> keys;        // delivered at the next takeKeys()
    std::deque<std::string> scriptLines;  // for readScriptLine()
    bool interactive = true;
    std::int64_t nowMillis = 0;  // since local midnight of day 0
    int year = 2026, month = 12, day = 22;
    std::function<void(ScriptedMachine&)> onWait;
    // Called at every takeKeys(): lets a test press keys at chosen boundaries.
    std::function<void(ScriptedMachine&)> onBoundary;
    std::function<void(ScriptedMachine&)> shell;
    bool hasShell = true;  // shellAvailable()
    int pendingSignal = 0;
    int waits = 0;
    int bells = 0;
    int shellRuns = 0;
    int presents = 0;
    int keyboardsDue = 0;  // keyboardDue(): the door sent enough to read the keyboard again
    bool restored = false;
    std::vector<std::string> errors;
    std::optional<model::SerialSettings> openedWith;
    std::optional<model::ErrorNumber> openFailure;      // when set, openSerial throws RunTimeError with it
    bool mapsLocal = false;                             // mapsLocalMarker(): a COM0= line
    bool codesOn = false;                               // colourCodes(): COLOURCODES=ON
    std::optional<model::ErrorNumber> localRunFailure;  // when set, beginLocalRun throws RunTimeError with it
    int localRunsBegun = 0;
    ScriptedLine* line = nullptr;  // owned by the door once opened
    // When set before the line opens, the door gets it behind the send buffer
    // the real machine puts there: `line->sent` then shows what went out at
    // the buffer's writes, and a wait hands on what it holds, as a line with
    // room would. `opened` is the line as the door holds it.
    bool bufferedLine = false;
    runtime::SerialPort* opened = nullptr;

    void setTime(int hour, int minute, int second);
    void advanceSeconds(double seconds) { nowMillis += static_cast<std::int64_t>(seconds * 1000); }
    void letTimePass() { timePasses_ = true; }
    // Keys pressed at this moment, each character one key: added to `keys`.
    void press(const std::string& text, std::uint8_t scanCode = 0, std::uint8_t shiftByte = 0);
    void typeNow(std::string_view text);
    // The steps: each character of `text` one key press, all in one batch.
    void type(std::string_view text);
    void typeLine(std::string_view text) { type(std::string(text) + "\r"); }
    void pressExtended(std::uint8_t scanCode);
    void raise(int signal) { steps_.emplace_back(signal); }
    void scriptLine(std::string text) { scriptLines.push_back(std::move(text)); }
    bool inputLeft() const { return !steps_.empty() || !keys.empty() || !scriptLines.empty(); }

    model::PcScreen& screen() override { return pcScreen; }
    void present(bool) override;
    std::vector<model::PcKey> takeKeys() override;
    void keyboardDue() override { ++keyboardsDue; }
    bool interactiveKeyboard() const override { return interactive; }
    std::optional<std::string> readScriptLine() override;
    std::unique_ptr<runtime::SerialPort> openSerial(const model::SerialSettings& settings) override;
    bool mapsLocalMarker() const override { return mapsLocal; }
    bool colourCodes() const override { return codesOn; }
    void beginLocalRun(const std::string& dropFilePath) override {
        ++localRunsBegun;
        if (localRunFailure) throw model::RunTimeError{*localRunFailure, dropFilePath};
    }
    runtime::ClockReading clock() override;
    std::int64_t steadyMillis() override { return nowMillis; }
    void wait(runtime::SerialPort* line, bool outputOnly, int maxMillis) override;
    int takeSignal() override;
    bool shellAvailable() override { return hasShell; }
    void runShell() override;
    void bell() override { ++bells; }
    void restoreTerminal() override { restored = true; }
    void reportError(const std::string& message) override { errors.push_back(message); }

    // What a buffered line asks of the system: the scripted clock and the
    // signals taken so far.
    std::int64_t millis() override { return nowMillis; }
    unsigned signalsSeen() override { return signalsTaken_; }
    void waitWritable(int, int) override {}

    // The text of a screen row with trailing blanks removed.
    std::string row(int r) const;
    // Rows from..to, blanks trimmed, one per element.
    std::vector<std::string> rows(int from, int to) const;

private:
    unsigned signalsTaken_ = 0;
    using Batch = std::vector<model::PcKey>;
    std::unique_ptr<ScriptedLine> prepared_;
    std::deque<std::variant<Batch, int>> steps_;
    bool timePasses_ = false;
    bool utility_ = false;
    std::uint64_t presentedGeneration_ = 0;
};

}  // namespace vantrell::testing
