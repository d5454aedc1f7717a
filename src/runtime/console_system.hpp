#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/pc_screen.hpp"

namespace vantrell::runtime {

// How an attempt to reach a door's console socket ended.
struct ConsoleConnection {
    enum class Outcome {
        Connected,
        NoDirectory,      // the node directory itself is not there
        Missing,          // no vantrell.sock there
        NotASocket,       // something else has that name
        NobodyListening,  // a socket left by a door that is gone
        Denied,           // the socket belongs to another user
        NotItsOwner,      // a stranger listens: not root, nor the directory's and socket's owner (`detail`)
        Failed,           // anything else; `detail` says what
    };
    Outcome outcome = Outcome::Failed;
    std::string detail;
};

// What `vantrell CONSOLE` needs from the operating system: the door's socket,
// the sysop's terminal, a clock, the termination signals and a shell. The
// real one talks to the kernel; tests script one.
class ConsoleSystem {
public:
    virtual ~ConsoleSystem() = default;

    // True when standard input and output are a terminal to draw on.
    virtual bool hasTerminal() const = 0;

    // Connects to the socket at `socketPath`.
    virtual ConsoleConnection connect(const std::string& socketPath) = 0;

    struct Ready {
        bool door = false;      // the door sent something, or closed
        bool terminal = false;  // the sysop typed, or the terminal went away
        bool signal = false;    // a termination signal waits in takeSignal()
    };
    // Blocks until one of those happens or `maxMillis` passed (-1: no limit).
    // The terminal is only watched when `watchTerminal` is set.
    virtual Ready wait(int maxMillis, bool watchTerminal) = 0;

    // What the door sent ("" when nothing was there after all); nullopt once
    // the door closed its end or the link broke.
    virtual std::optional<std::string> readDoor() = 0;
    // Queues bytes for the door and sends what the socket takes now; never
    // waits for a door that stopped reading. False when the link is gone.
    virtual bool sendDoor(std::string_view bytes) = 0;
    virtual void closeDoor() = 0;

    // The bytes the sysop typed; nullopt once the terminal went away.
    virtual std::optional<std::string> readTerminal() = 0;

    virtual std::int64_t steadyMillis() = 0;

    // Draws the screen; the first call takes the terminal over. `screen`
    // must stay alive until restoreTerminal(). False when the terminal cannot
    // be drawn on.
    virtual bool show(const model::PcScreen& screen) = 0;
    virtual void bell() = 0;
    // Hands the terminal to the sysop's shell until it ends, then takes it
    // back; the next show() repaints everything.
    virtual void runShell() = 0;
    // Gives the terminal back as it was before the first show(). Idempotent.
    virtual void restoreTerminal() = 0;

    // One line on standard error: only before the terminal is taken or
    // after it is restored.
    virtual void notice(const std::string& line) = 0;

    // The oldest termination signal not yet taken, or 0.
    virtual int takeSignal() = 0;
};

}  // namespace vantrell::runtime
