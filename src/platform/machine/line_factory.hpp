#pragma once
// The caller's line of a run: which line the call's settings and the board's
// hand-over name, opened or adopted and wrapped in the line's send buffer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/port_map.hpp"
#include "model/serial_settings.hpp"
#include "platform/terminal/terminal_identity.hpp"
#include "runtime/serial_port.hpp"

namespace vantrell::platform {

// What the choice of a line asks of the descriptors a board may have handed
// the caller over on; asked only as each rule needs it.
class HandoverProbe {
public:
    virtual ~HandoverProbe() = default;
    virtual StandardInput standardInput() = 0;
    // Passed by the board at start, and open still.
    virtual bool inheritedOpen(int fd) = 0;
    virtual bool socket(int fd) = 0;
    virtual bool listening(int fd) = 0;
    // A socket with a peer.
    virtual bool connected(int fd) = 0;
};

// The probe of a real run.
HandoverProbe& systemHandoverProbe();

// Which line a call takes, before anything is opened.
struct LineChoice {
    enum class Way {
        Target,    // the port map target `target`, on `descriptor` when >= 0
        AdoptTty,  // the serial line the board left open on `descriptor`
    };
    Way way = Way::Target;
    model::PortTarget target;
    // A socket the board named (Target), or the tty to adopt; -1 for
    // standard input/output.
    int descriptor = -1;
    // AdoptTty: what the line is called in its errors, and whether it is
    // standard input/output.
    std::string subject;
    bool onStdio = false;

    bool operator==(const LineChoice&) const = default;
};

// The line for `settings`: a COM port by the port map, the local marker's
// line, or the one a DOOR32.SYS names. `boardStarted`: the door's terminal
// is not the sysop's, so a COM port vantrell.ports does not name is the line
// the board handed over on standard input. Throws the RunTimeError the door
// reports when the hand-over names no line it can use.
LineChoice chooseLine(const model::SerialSettings& settings, const model::PortMap& ports, bool boardStarted,
                      HandoverProbe& probe);

class LineFactory {
public:
    // Told the caller's descriptors as soon as the line is open, before any
    // byte goes out: whose terminal is whose shows only then.
    using LineKnown = std::function<void(const std::vector<int>& callerFds, bool onStdio)>;

    LineFactory(const model::PortMap& ports, LineKnown lineKnown) : ports_(ports), lineKnown_(std::move(lineKnown)) {}

    std::unique_ptr<runtime::SerialPort> open(const model::SerialSettings& settings, bool boardStarted);

private:
    std::unique_ptr<runtime::SerialPort> openTarget(const model::PortTarget& target,
                                                    const model::SerialSettings& settings, int boardSocket);
    std::unique_ptr<runtime::SerialPort> adoptTtyLine(int handle, const model::SerialSettings& settings,
                                                      const std::string& subject, bool onStdio);
    std::unique_ptr<runtime::SerialPort> buffered(std::unique_ptr<runtime::SerialPort> line) const;

    const model::PortMap& ports_;
    LineKnown lineKnown_;
};

}  // namespace vantrell::platform
