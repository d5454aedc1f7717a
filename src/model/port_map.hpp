#pragma once
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrell::model {

// Where one COM port goes: a device (a tty) or the program's own standard
// input and output, which may carry a raw telnet connection (a launcher such
// as inetd or socat that hands the caller's socket over as stdio).
struct PortTarget {
    bool stdio = false;
    std::string device;
    bool telnet = false;  // with stdio: the bytes are telnet, not the caller's own

    bool operator==(const PortTarget&) const = default;
};

struct PortMap {
    std::array<PortTarget, 4> ports;
    // The line of a DOOR32.SYS run when the file's descriptor is not to be
    // trusted (a board that hands the caller over on a pty of its own).
    std::optional<PortTarget> door32;

    // True when some target is standard input/output.
    bool anyStdio() const;

    // The target of COM`n`; RunTimeError{kBadFileName} for a port other than 1..4.
    const PortTarget& forPort(int n) const;
};

// A mistake in a vantrell.ports file; what() names the line and the fault.
class PortMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// COM1..COM4 on /dev/ttyS0../dev/ttyS3.
PortMap defaultPortMap();

// The name of the file in the messages of PortMapError.
inline constexpr std::string_view kPortMapFileName = "vantrell.ports";

// The word of the DOOR32= line in vantrell.ports.
inline constexpr std::string_view kDoor32PortWord = "DOOR32";

// Applies a vantrell.ports text over the defaults one line at a time, so a
// file of any length costs one line of memory. apply() throws PortMapError.
class PortMapParser {
public:
    void apply(std::string_view line);
    const PortMap& map() const { return map_; }

private:
    PortMap map_ = defaultPortMap();
    std::array<bool, 4> given_{};
    bool door32Given_ = false;
    std::size_t lineNumber_ = 0;
};

}  // namespace vantrell::model
