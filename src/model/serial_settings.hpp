#pragma once
#include <array>
#include <optional>
#include <string>

namespace vantrell::model {

// The speeds an open text may give: the classic rates, then the faster ones
// a modem's or an adapter's port is set to today. Whether a line can really
// run at one is the line's to say.
inline constexpr std::array kLineSpeeds = {75,   110,   150,   300,   600,    1200,   1800,   2400,  4800,
                                           9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// An I/O port address as a port access takes it: a number the door holds (a
// file may give any) rounded to a whole 16-bit address, or -1 when it is no
// address at all. Range first: a number too large for a whole number cannot
// be converted at all; the test is written so that NaN fails it too.
inline int portAddress(double number) {
    if (!(number >= 0.5 && number < 0xFFFF + 0.5)) return -1;
    return static_cast<int>(static_cast<long>(number + 0.5));
}

// Where the caller-information file puts the caller.
enum class Handover {
    ComPort,      // COM1..COM4, through the ports map
    LocalMarker,  // a run the file marks local, which the ports map gives a line (COM0=)
    Door32,       // the line a DOOR32.SYS names (inheritedCommType, inheritedHandle)
};

// A parsed serial open text ("COM1:2400,N,8,1,CS,DS,CD").
struct SerialSettings {
    int port = 0;              // 1..4; 0 for any other handover
    int speed = 300;           // bits per second; 0 when none was given (a telnet line has none)
    char parity = 'E';         // N, O, E, M, S
    int dataBits = 7;          // 5..8
    int stopBitsTimesTwo = 2;  // 2 = one stop bit, 3 = 1.5, 4 = 2
    int ctsTimeoutMs = 1000;   // 0: never look at CTS
    int dsrTimeoutMs = 1000;   // 0: never look at DSR
    int cdTimeoutMs = 0;       // 0: never look at DCD
    Handover handover = Handover::ComPort;
    // A DOOR32.SYS run: the caller is on standard input/output (0), or the
    // descriptor the board left open for the door is a serial line (1) or a
    // TCP socket (2), unless vantrell.ports names the line with DOOR32=.
    int inheritedCommType = 0;
    int inheritedHandle = -1;
    // Line 2 as the board wrote it, when it holds no whole number (the
    // handle is then -1): a report names what the file says.
    std::optional<std::string> unreadableHandle{};
    // A comm type 2 socket whose board speaks telnet (or SSH, RLogin) to the
    // caller itself: the door passes bytes on it as they are, negotiating
    // nothing (Synchronet's socket doors).
    bool bareSocket = false;

    bool operator==(const SerialSettings&) const = default;
};

}  // namespace vantrell::model
