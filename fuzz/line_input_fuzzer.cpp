// A caller run fed with arbitrary bytes from the caller and keys from the
// sysop: readLine must come back with a clean line of at most 255 bytes, or
// end the run the normal ways (ENTER aside: carrier, time limit, five
// minutes without input, F10). Nothing may hang or fail otherwise.
//
// The input is a script. Its first byte picks the caller's minutes left. After
// it, each byte is one the caller sends, except 0xFF, which starts a command
// chosen by the byte after it (see Command). Commands and bytes come in
// groups: the first is there before the first read, each "pause" starts a
// group the door meets only after it next waited for input.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "model/pc_key.hpp"
#include "runtime/serial_port.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "start/startup.hpp"
#include "support/scripted_machine.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"

using vantrell::fuzzing::check;
using vantrell::fuzzing::fail;
using vantrell::testing::ScriptedMachine;
namespace model = vantrell::model;
namespace runtime = vantrell::runtime;
namespace steps = vantrell::runtime::steps;

namespace {

constexpr std::uint8_t kCommandByte = 0xFF;
constexpr int kReads = 4;

enum class Command : std::uint8_t {
    ChatKey,     // F7
    EndChatKey,  // F8
    EscapeKey,
    MoreTimeKey,    // grey cursor up
    LessTimeKey,    // grey cursor down
    KeypadUpKey,    // keypad 8 without Num Lock
    KeypadDownKey,  // keypad 2 without Num Lock
    ShellKey,       // Alt-D
    ReturnKey,      // F10
    Pause,
    ClockJump,  // next byte: tens of seconds pass at once
    CarrierLoss,
    CtsDown,
    CtsUp,
    LocalKey,    // next byte: a character key on the sysop's keyboard
    CallerByte,  // next byte: sent by the caller even when it is 0xFF
    Count,
};

struct Event {
    Command command;
    std::uint8_t value = 0;  // the caller's byte, or the command's argument
    bool fromCaller = false;
};

using Group = std::vector<Event>;

std::deque<Group> parseScript(const std::uint8_t* data, std::size_t size) {
    std::deque<Group> groups(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != kCommandByte) {
            groups.back().push_back(Event{Command::CallerByte, data[i], true});
            continue;
        }
        if (++i >= size) break;
        const auto command = static_cast<Command>(data[i] % static_cast<std::uint8_t>(Command::Count));
        if (command == Command::Pause) {
            groups.emplace_back();
            continue;
        }
        Event event{command};
        const bool takesValue =
            command == Command::ClockJump || command == Command::LocalKey || command == Command::CallerByte;
        if (takesValue) {
            if (++i >= size) break;
            event.value = data[i];
            event.fromCaller = command == Command::CallerByte;
        }
        groups.back().push_back(event);
    }
    return groups;
}

void apply(const Event& event, ScriptedMachine& machine) {
    vantrell::testing::ScriptedLine& line = *machine.line;
    switch (event.command) {
        case Command::ChatKey: machine.keys.push_back(vantrell::testing::functionKey(7)); break;
        case Command::EndChatKey: machine.keys.push_back(vantrell::testing::functionKey(8)); break;
        case Command::EscapeKey: machine.press("\x1b", 1); break;
        case Command::MoreTimeKey: machine.keys.push_back(vantrell::testing::greyUp()); break;
        case Command::LessTimeKey: machine.keys.push_back(vantrell::testing::greyDown()); break;
        case Command::KeypadUpKey: machine.press(std::string{'\0', 'H'}, model::scan::kUp); break;
        case Command::KeypadDownKey: machine.press(std::string{'\0', 'P'}, model::scan::kDown); break;
        case Command::ShellKey: machine.keys.push_back(vantrell::testing::altD()); break;
        case Command::ReturnKey: machine.keys.push_back(vantrell::testing::functionKey(10)); break;
        case Command::ClockJump: machine.advanceSeconds(10.0 * event.value); break;
        case Command::CarrierLoss: line.status &= static_cast<std::uint8_t>(~runtime::msr::kDcd); break;
        case Command::CtsDown: line.status &= static_cast<std::uint8_t>(~runtime::msr::kCts); break;
        case Command::CtsUp: line.status |= runtime::msr::kCts; break;
        case Command::LocalKey:
            // A keyboard gives no NUL as a character key.
            if (event.value != 0) machine.press(std::string(1, static_cast<char>(event.value)));
            break;
        case Command::CallerByte: line.callerSends(std::string(1, static_cast<char>(event.value))); break;
        case Command::Pause:
        case Command::Count: break;
    }
}

// Runs at every wait of the scripted machine: the next group arrives. Once
// the script is spent the sysop keeps pressing F8 (a chat must end) with CTS
// up, then the caller hangs up; a door still running long after that hangs.
class Script {
public:
    explicit Script(std::deque<Group> groups) : groups_(std::move(groups)) {}

    void deliverNext(ScriptedMachine& machine) {
        if (!groups_.empty()) {
            for (const Event& event : groups_.front()) apply(event, machine);
            groups_.pop_front();
            return;
        }
        ++idleWaits_;
        machine.line->status |= runtime::msr::kCts;
        if (idleWaits_ % 10 == 0) machine.keys.push_back(vantrell::testing::functionKey(8));
        if (idleWaits_ == kWaitsBeforeHangUp) machine.line->status &= static_cast<std::uint8_t>(~runtime::msr::kDcd);
        check(idleWaits_ < kWaitsBeforeGivingUp, "the door kept running after the caller hung up");
    }

private:
    static constexpr int kWaitsBeforeHangUp = 2000;
    static constexpr int kWaitsBeforeGivingUp = 6000;
    std::deque<Group> groups_;
    int idleWaits_ = 0;
};

void startRemoteRun(ScriptedMachine& machine, int minutes) {
    vantrell::state::DoorState& s = vantrell::state::state();
    s.programName = "Vantrell Door";
    s.programVersion = "2.0";
    s.config.bbsName = "Fuzz Board";
    s.config.bbsVersion = "3";
    s.dropFileLines[19] = std::to_string(minutes);
    s.portName = "COM1:";
    s.mcrAddress = 1020;
    s.msrAddress = 1022;
    s.callerSpeed = "2400";
    s.speedLabel = "2400";
    s.userName = "Fuzz Caller";
    machine.setTime(12, 0, 0);
    vantrell::term::buildColourTable();
    model::SerialSettings settings;
    settings.port = 1;
    steps::openSerial(settings);
    vantrell::start::commonInitialisation();
}

void checkInputLine() {
    const std::string& line = vantrell::state::state().inputLine;
    check(line.size() <= 255, "inputLine longer than 255 bytes", line);
    for (char c : line) check(static_cast<unsigned char>(c) >= 32, "inputLine holds a control byte", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int minutes = 1 + data[0] % 30;
    Script script(parseScript(data + 1, size - 1));

    vantrell::fuzzing::PrivateDirectory::Inside inside;
    vantrell::state::state() = vantrell::state::DoorState{};
    steps::reset();
    ScriptedMachine machine;
    steps::install(&machine);
    // Idle waits once the script is spent are how the run ends: time goes by.
    machine.letTimePass();
    machine.onWait = [&script](ScriptedMachine& m) { script.deliverNext(m); };
    try {
        startRemoteRun(machine, minutes);
        script.deliverNext(machine);
        for (int i = 0; i < kReads; ++i) {
            vantrell::term::readLine();
            checkInputLine();
        }
    } catch (const model::ProcessExit&) {
        // A normal end of the run.
    } catch (const model::RunTimeError&) {
        // Reported through the error trap in a real run.
    } catch (const std::exception& error) {
        fail(std::string("unexpected exception: ") + error.what());
    } catch (...) {
        fail("unexpected exception of an unknown type");
    }
    steps::reset();
    vantrell::state::state() = vantrell::state::DoorState{};
    return 0;
}
