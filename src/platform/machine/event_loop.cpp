#include "platform/machine/event_loop.hpp"

#include <poll.h>

#include <algorithm>

#include "platform/base/coarse_clock.hpp"
#include "platform/console/console_server.hpp"
#include "platform/process/signals.hpp"

namespace vantrell::platform {

using runtime::SerialPort;

void waitForEvents(LocalWaits& local, ConsoleServer* consoles, SerialPort* line, bool outputOnly, int maxMillis) {
    struct Waited {
        SerialPort* line;
        short inputEvents = 0;
        ~Waited() {
            if (!line) return;
            line->waited(inputEvents);
        }
    } waited{line};
    const std::int64_t deadline = coarseMillis() + (maxMillis < 0 ? 0 : maxMillis);
    for (;;) {
        pollfd fds[6 + ConsoleServer::kMostPollEntries];
        int count = 0;
        int keyboard = -1, signals = -1, input = -1, output = -1, modem = -1, drawing = -1;
        if (const int fd = local.keyboardFd(); fd >= 0) fds[keyboard = count++] = pollfd{fd, POLLIN, 0};
        if (signalFd() >= 0) fds[signals = count++] = pollfd{signalFd(), POLLIN, 0};
        int timeout = static_cast<int>(std::max<std::int64_t>(0, deadline - coarseMillis()));
        if (line) {
            if (const int fd = line->inputFd(); fd >= 0 && !outputOnly) fds[input = count++] = pollfd{fd, POLLIN, 0};
            // Output held back goes out as the line takes it, whatever the
            // wait is for: a slow caller gets the prompt as soon as it can.
            if (const int fd = line->outputFd(); fd >= 0 && line->outputPending()) {
                fds[output = count++] = pollfd{fd, POLLOUT, 0};
            }
            if (const int fd = line->modemChangeFd(); fd >= 0) fds[modem = count++] = pollfd{fd, POLLIN, 0};
            if (const int recheck = line->modemRecheckMillis(); recheck >= 0 && recheck < timeout) timeout = recheck;
        }
        // Drawn output the sysop's terminal has not taken yet goes on when it
        // has room; that alone wakes no one.
        if (const int fd = local.drawingFd(); fd >= 0) fds[drawing = count++] = pollfd{fd, POLLOUT, 0};
        if (const int escape = local.millisUntilKeyTimeout(coarseMillis()); escape >= 0 && escape < timeout) {
            timeout = escape;
        }
        // Consoles share this one wait: a key from one ends it, the rest
        // (a new console, room for a screen) is served and the wait goes on.
        const int firstConsole = count;
        if (consoles) count += consoles->fillPoll(fds + count);
        waited.inputEvents = 0;
        if (::poll(fds, static_cast<nfds_t>(count), timeout) <= 0) return;
        waited.inputEvents = input >= 0 ? fds[input].revents : short{0};
        auto fired = [&fds](int index, short events) { return index >= 0 && (fds[index].revents & events) != 0; };
        bool woken = false;
        if (fired(keyboard, POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            local.readKeyboard(fds[keyboard].revents);
            woken = true;
        }
        if (fired(modem, POLLIN)) {
            line->takeModemChange();
            woken = true;
        }
        woken = woken || fired(signals, POLLIN) || fired(input, POLLIN | POLLHUP | POLLERR);
        if (fired(output, POLLOUT | POLLHUP | POLLERR)) {
            line->flush();
            // Room to write is what a sender waits for; a wait for input
            // sleeps on once the line has what it can take.
            woken = woken || outputOnly;
        }
        if (fired(drawing, POLLOUT | POLLHUP | POLLERR)) local.flushDrawing();
        if (consoles && consoles->serve(fds + firstConsole, count - firstConsole)) woken = true;
        if (woken || coarseMillis() >= deadline) return;
    }
}

}  // namespace vantrell::platform
