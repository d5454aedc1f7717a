#pragma once
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrell::model {

// Where one COM port goes.
enum class LineKind {
    Device,  // a tty device at `device`
    Stdio,   // the caller's bytes on standard input/output (the board does any telnet)
    Telnet,  // a raw telnet connection on standard input/output (inetd, socat)
    // The caller's connection as bytes, no telnet of the door's own (a board
    // that passes SSH or RLogin callers through): the socket a DOOR32.SYS
    // names when it names an open one, standard input/output otherwise.
    Socket,
};

struct PortTarget {
    LineKind kind = LineKind::Device;
    std::string device;  // for LineKind::Device

    bool operator==(const PortTarget&) const = default;
};

struct PortMap {
    std::array<PortTarget, 4> ports;
    // Which of COM1..COM4 a line of vantrell.ports names; the others keep
    // their default device, or take the line the board handed over.
    std::array<bool, 4> named{};
    // The line of a DOOR32.SYS run, over its comm type and descriptor (a
    // board that hands the caller over on a pty of its own).
    std::optional<PortTarget> door32;
    // The line of a run the caller-information file marks local (DOOR.SYS
    // COM0:, CALLINFO.BBS LOCAL): a board that runs its doors on standard
    // input/output may write the local marker for them.
    std::optional<PortTarget> local;
    // The caller's terminal takes UTF-8: code page 437 goes out as UTF-8 and
    // what the caller types comes back to code page 437.
    bool utf8Caller = false;
    // Board colour codes (@X, pipe, Ctrl-A) in the announcement become ANSI
    // colours; off, they show as typed, as WILDCAT! itself shows them.
    bool colourCodes = false;
    // The terminal the door was started on is the sysop's (LOCALSCREEN=ON),
    // for a board that runs as its session's leader on a console of the
    // sysop's own: without it such a terminal may be a board's pty with a
    // caller at its far end. Never over a terminal that is the caller's line.
    bool localScreen = false;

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

// The words of the DOOR32=, COM0=, CHARSET=, COLOURCODES= and LOCALSCREEN= lines in vantrell.ports.
inline constexpr std::string_view kDoor32PortWord = "DOOR32";
inline constexpr std::string_view kLocalPortWord = "COM0";
inline constexpr std::string_view kCharsetWord = "CHARSET";
inline constexpr std::string_view kColourCodesWord = "COLOURCODES";
inline constexpr std::string_view kLocalScreenWord = "LOCALSCREEN";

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
    bool localGiven_ = false;
    bool charsetGiven_ = false;
    bool colourCodesGiven_ = false;
    bool localScreenGiven_ = false;
    std::size_t lineNumber_ = 0;
};

}  // namespace vantrell::model
