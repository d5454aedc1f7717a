#pragma once
#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/console_protocol.hpp"
#include "model/pc_key.hpp"
#include "model/pc_screen.hpp"
#include "model/timing.hpp"

namespace vantrell::platform {

// The sysop's consoles of one door run: a Unix-domain socket in the node
// directory that `vantrell CONSOLE` attaches to. Each console gets the local
// screen whenever it changed at a draw point (a console that asks: at most
// as often as it asked), the bells and the end of the run; its keys are
// local keys. Nothing here ever waits on a console: the
// sockets are non-blocking, screens a console has not taken yet are replaced
// by the latest, and a console that takes nothing for a while (or lets its
// backlog grow past a bound) is dropped. A connection is a console once it
// said Hello; until then it waits with a deadline and a bound of its own, so
// connections that never speak cannot keep the sysop's console out.
class ConsoleServer {
public:
    static constexpr const char* kSocketName = "vantrell.sock";
    static constexpr int kMostConsoles = 8;
    // Connections not yet welcomed; a newcomer past this closes the oldest.
    static constexpr int kMostAwaitingHello = 8;
    // Committed frames (handshake, shell request, end) a console may leave
    // unread; screens and bells are coalesced and never add to it.
    static constexpr std::size_t kMostBacklogBytes = 64 * 1024;

    // Listens on kSocketName in the current directory, made with mode 0600.
    // A socket left behind by a run that was killed is replaced; a live
    // door's socket, or anything that is not a socket, is left alone. On
    // failure gives nullptr and a one-line reason in `whyNot`. `screen` is
    // the local screen; it must outlive the server.
    // `stallMillis`: how long a console may take nothing before it is dropped;
    // `helloMillis`: how long a connection may take to say Hello.
    static std::unique_ptr<ConsoleServer> listenHere(const model::PcScreen& screen, std::string& whyNot,
                                                     int stallMillis = model::timing::kConsoleStallMillis,
                                                     int helloMillis = model::timing::kConsoleHelloMillis);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // The descriptors to wait on: the listening socket, each console and
    // connection (for input, and for room while it has output waiting), and
    // while a connection awaits its Hello, or a screen its console's pace, a
    // timer that fires at that deadline, so the wait wakes for it and for
    // nothing else. Appends at most
    // kMostPollEntries entries to `fds`, returns how many.
    static constexpr int kMostPollEntries = 1 + kMostConsoles + kMostAwaitingHello + 1;
    int fillPoll(pollfd* fds) const;
    // Serves what a poll over fillPoll()'s entries reported: new consoles,
    // frames from them, room for their output. True when a key arrived.
    bool serve(const pollfd* fds, int count);
    // The same without waiting: looks at every socket once.
    bool serveNow();

    struct Key {
        model::PcKey key;
        int console;  // which console it came from
    };
    // Keys from the consoles since the last call, oldest first.
    std::vector<Key> takeKeys();

    bool anyAttached() const;
    bool attached(int console) const;
    // Any attached console, or -1.
    int someConsole() const;

    // A draw point: consoles get the screen when it changed since the last.
    void publish();
    void bell();

    // Asks `console` to run the sysop's shell and blocks until it says the
    // shell ended, it goes away, or a termination signal arrives on
    // `signalFd` (left pending for the door). Other consoles wait meanwhile.
    void runShellOn(int console, int signalFd);

    // The end of the run: the last screen and End to every console, which
    // are then closed, and the socket removed. Idempotent.
    void finish();

private:
    struct Console;
    ConsoleServer(int listenFd, int timerFd, const model::PcScreen& screen, std::uint64_t dev, std::uint64_t ino,
                  int stallMillis, int helloMillis);
    void accept();
    int welcomedCount() const;
    // Closes the connections whose Hello is overdue, sends the screens held
    // back for their consoles' pace that are due, and sets the timer for the
    // next of these deadlines.
    void meetDeadlines();
    // Reads what the console sent; false when it is to be dropped.
    bool readFrom(Console& console);
    bool handle(Console& console, const model::console::Frame& frame);
    // Writes what waits for the console; false when it is to be dropped.
    bool flush(Console& console);
    void takeWanted(Console& console);
    // Queues the screen when it changed since the console was last sent it
    // and the console takes it now; false when the console is to be dropped.
    bool offerScreen(Console& console);
    // The same, only when the screen is as it was at the last draw point.
    bool offerDrawnScreen(Console& console);
    // Queues an empty frame of `type` after everything wanted before it.
    bool commit(Console& console, model::console::FrameType type);
    void drop(std::size_t index);
    void dropMarked();
    Console* find(int console);
    void removeSocketFile();

    int listenFd_;
    int timerFd_;
    int stallMillis_;
    int helloMillis_;
    std::int64_t timerSetFor_ = -1;  // the deadline the timer fires at, -1 when disarmed
    // Accepting failed for want of descriptors: the listening socket stays
    // readable, so it is left out of the wait until the next draw point.
    bool acceptPaused_ = false;
    const model::PcScreen& screen_;
    std::uint64_t socketDev_;
    std::uint64_t socketIno_;
    std::vector<std::unique_ptr<Console>> consoles_;
    std::vector<Key> keys_;
    std::string latestScreenFrame_;
    std::uint64_t encodedGeneration_ = ~0ULL;
    std::uint64_t drawnGeneration_ = ~0ULL;  // the screen at the last draw point
    int nextId_ = 1;
    bool finished_ = false;
};

// For a fatal signal handler: removes the socket of this process's console
// server, if it is still the one the server made. Async-signal-safe.
void emergencyConsoleRemove();

}  // namespace vantrell::platform
