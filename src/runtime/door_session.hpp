#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/whole_line.hpp"
#include "runtime/hot_key_engine.hpp"
#include "runtime/machine.hpp"
#include "runtime/serial_port.hpp"

namespace vantrell::runtime {

// Everything a door run keeps besides its record (state::DoorState): the
// machine and hot keys its steps go through, the caller's line and the sends
// waiting for it, and the few flags and caches of the folders above. One
// instance, one reset: a test that starts a run afresh clears all of it at
// once, so nothing from an earlier run (a line check hook, a send said to be
// readLine's own) reaches the next.
//
// It lives here, the lowest folder every door folder sees, so the steps can
// reach their part without a call. The fields of the folders above are plain
// values that only those folders give a meaning to.
struct DoorSession {
    // runtime::steps: the services every step goes through.
    struct Steps {
        Machine* machine = nullptr;
        HotKeyEngine hotKeys;
        std::function<void(int)> onSignal;
        bool inSignalHandler = false;
        // Boundaries that go by before the next look (Machine::boundaryStride).
        int boundariesToSkip = 0;
        // Bytes sent to the caller since the keyboard was last made due.
        long bytesSinceKeyboard = 0;
    } steps;

    // runtime::steps on the caller's line.
    struct Line {
        std::unique_ptr<SerialPort> port;
        bool sendLimit = false;
        std::int64_t sendDeadline = 0;  // steady milliseconds: a clock set back must not stretch it
        std::function<void()> stallCheck;
        bool inStallCheck = false;
        // What a send that waits for the line has still to send; a send made
        // meanwhile takes it over, so the bytes go out in the order sent.
        std::string* stalledRest = nullptr;
        int stalledSends = 0;  // sends waiting for the line, one inside another
        // How long open and send wait for CTS, DSR and DCD (0: never look).
        int ctsWaitMillis = 0;
        int dsrWaitMillis = 0;
        int cdWaitMillis = 0;
    } line;

    // term/: the door's output and input.
    struct Output {
        // True while readLine's own output waits for the line (not a
        // handler's): its deadline is then also checked while the caller
        // does not read.
        bool readLineSending = false;
        // True while the status bar is being drawn: a handler's redraw
        // inside it leaves the window to the outer one.
        bool barBeingDrawn = false;
        // Enough lines that a step's own costs are small beside them. Kept
        // from step to step: made afresh, its views would be cleared each
        // time. Nothing a step calls writes lines this way before it is done
        // with them.
        static constexpr std::size_t kMostLines = 1024;
        std::array<model::WholeLine, kMostLines> lines{};
    } output;

    // state/, setupfiles/ and supervise/: what the run has learnt about itself.
    struct Run {
        // The caller-information file is a DOOR32.SYS: its lines are those
        // of state::door32, whatever config.bbsVersion says.
        bool door32File = false;
        // The DOOR32.SYS gives the time left in seconds, as WWIV 5 writes
        // it, not in minutes.
        bool door32SecondsLeft = false;
        // True once the call clock started. Until then the time checks are
        // skipped, so a failure during start-up is reported in full instead
        // of being cut short by a call clock of 0.
        bool callClockStarted = false;
        // The second and the call's end at which the checks after each line
        // last found nothing to do: until either moves they would find the same.
        bool lineChecksKnown = false;
        float lineChecksSecond = 0;
        float lineChecksCallEnd = 0;
        // The Unix time of the midnight before the first clock reading, from
        // which secondsOfDay counts, so the count goes on past midnight.
        long long dayOrigin = 0;
        bool dayOriginKnown = false;
        // Set when the sysop sends the caller back (F10). From then on the
        // writes' own waits for clear-to-send, which know no end, are
        // skipped: F10 waits for CTS itself before each piece, up to the way
        // out's grace, so a modem that holds CTS down cannot keep the sysop
        // from ending the call, and nothing is sent into a line that said stop.
        bool sysopEndsCall = false;
        // True once the way back to the board has begun; later termination
        // signals are ignored.
        bool leaving = false;
    } run;
};

namespace detail {
// A plain global: every step boundary reaches it, and must cost nothing.
extern DoorSession theSession;
}  // namespace detail

inline DoorSession& session() { return detail::theSession; }

// Drops the machine, the line, the hot keys and every flag of the run (tests,
// between runs).
void resetSession();

}  // namespace vantrell::runtime
