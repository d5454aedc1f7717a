#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace vantrell::runtime {

// Modem status register bits.
namespace msr {
inline constexpr std::uint8_t kCts = 16;
inline constexpr std::uint8_t kDsr = 32;
inline constexpr std::uint8_t kRi = 64;
inline constexpr std::uint8_t kDcd = 128;
}  // namespace msr

// Modem control register bits.
namespace mcr {
inline constexpr std::uint8_t kDtr = 1;
inline constexpr std::uint8_t kRts = 2;
inline constexpr std::uint8_t kOut2 = 8;
}  // namespace mcr

// Which register of a UART a whole I/O port address names (model::portAddress):
// its offset from the UART's base address (4 the modem control register, 6
// the modem status register), or -1 for an address no port has.
inline constexpr int kModemControlOffset = 4;
inline constexpr int kModemStatusOffset = 6;
inline constexpr int registerOffset(int address) { return address < 0 || address > 0xFFFF ? -1 : address & 7; }

// One open caller line: a tty device, a pty, the board's descriptors or a
// telnet connection, and the lines that wrap one (a send buffer, UTF-8).
//
// None of these calls blocks; waiting is the caller's job (poll on inputFd()
// and outputFd()). Failures throw RunTimeError. A line whose far side has
// hung up does not throw: it reports DCD clear from modemStatus(), drops
// further output and has nothing to read, so the door's carrier watch ends
// the run normally.
//
// Every line implements the first group. The second has defaults that fit
// a plain line: every send is written at once, nothing is held back, the
// modem lines are read at each look and nothing is left to do at the end.
// A line overrides those it can do better. A line that wraps another passes
// them on wherever it leaves their meaning as it is, or the wrapped line's
// own would be lost.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // ---- Must implement ----

    // Sends as many bytes as the line takes now; returns how many it took
    // (0 when the output buffer is full). Bytes go out unchanged.
    virtual std::size_t trySend(std::string_view bytes) = 0;

    // Received bytes waiting to be taken. Throws RunTimeError{kDeviceIoError}
    // for a reported parity/framing/overrun error or break,
    // {kBufferOverflow} after the receive buffer has really lost input.
    virtual std::size_t bytesWaiting() = 0;

    // Takes the oldest received byte; only valid when bytesWaiting() > 0.
    virtual std::uint8_t takeByte() = 0;

    // The modem status register (msr bits) and the modem control register
    // (mcr bits).
    virtual std::uint8_t modemStatus() = 0;
    virtual std::uint8_t modemControl() = 0;
    virtual void setModemControl(std::uint8_t value) = 0;

    // Lets queued output drain and drops the modem control outputs. The
    // object stays usable for modemControl()/setModemControl() afterwards,
    // so the exit can raise DTR again.
    virtual void close() = 0;

    // True once close() ran.
    virtual bool closed() const = 0;

    // Descriptors to poll: readable data (POLLIN) and room to write (POLLOUT).
    // -1 when there is none.
    virtual int inputFd() const = 0;
    virtual int outputFd() const = 0;

    // ---- Optional, with defaults ----

    // Output held back in the process (a send buffer). By default nothing
    // is: every send writes, so there is nothing to flush or wait for.

    // How many bytes trySend() takes now without writing to the line: the
    // free room of a send buffer, short of the byte that fills it and so
    // starts a write. Default 0, every send writes: a whole output
    // operation's sends are then never made under one look at the modem
    // lines (steps::sendAtOnce).
    virtual std::size_t roomWithoutWrite() const { return 0; }
    // The pieces of one output operation under one look at the modem lines:
    // when all of them fit in roomWithoutWrite() and modemStatus() finds
    // every bit of `needed` set, they go in, in order, and the status is
    // returned as that look found it or, with `lookAfter`, as the look after
    // them reads it. Otherwise nothing is sent and the result is nullopt
    // (nothing is looked at when they do not fit). Where heldRoom() offers
    // room the pieces are copied straight into it.
    std::optional<std::uint8_t> sendHeld(std::initializer_list<std::string_view> pieces, std::uint8_t needed,
                                         bool lookAfter);
    // Where a send buffer takes bytes written into it directly, for a line
    // whose CTS is always on: its free room short of the byte that starts a
    // write (a buffer nearly full may first write what the line takes now).
    // heldFilled(n) then counts n bytes put there as sent. Default: no room,
    // output goes through trySend.
    virtual std::span<char> heldRoom() { return {}; }
    virtual void heldFilled(std::size_t bytes) { static_cast<void>(bytes); }
    // Hands output held back in the process to the line, as far as the line
    // takes it now. Called before the door blocks. Default: nothing held.
    virtual void flush() {}
    // True while output is held back in the process: a wait then also waits
    // for room on outputFd() and flushes when there is. Default false.
    virtual bool outputPending() const { return false; }

    // True when a byte waits to be taken. A line that already holds one need
    // not look for more, as bytesWaiting() must to give the count. Default:
    // asks bytesWaiting().
    virtual bool byteReady() { return bytesWaiting() > 0; }

    // Modem line changes. By default the line cannot tell when they change
    // and needs no telling: modemStatus() reads them at each look.

    // A descriptor that becomes readable when the modem lines change, where
    // the driver can tell us (takeModemChange() clears it). Default -1, no
    // such descriptor; takeModemChange() then does nothing.
    virtual int modemChangeFd() const { return -1; }
    virtual void takeModemChange() {}
    // True when CTS can drop between two sends: real modem lines. Default
    // true; a line whose CTS is always on (a pty without modem lines,
    // standard input/output, a socket) says false, so a send buffer above it
    // need not read the lines again before each send.
    virtual bool hasModemLines() const { return true; }
    // Called after every wait on this line ends: whatever woke it (or the
    // time going by), the modem lines may have changed meanwhile. Default:
    // nothing kept that could be out of date.
    virtual void waited() {}
    // What the wait's own poll saw on inputFd() as it ended (poll's event
    // bits; 0 when it timed out or did not poll the input), told just
    // before waited(). The kernel gave it a moment ago: a line may take it
    // as its next look at the descriptor rather than ask again. Default:
    // ignored, the line looks for itself.
    virtual void wokenBy(short inputEvents) { static_cast<void>(inputEvents); }
    // How long a wait may sleep before the modem lines must be read again.
    // Default -1: a change always wakes it (no modem lines, or
    // modemChangeFd()).
    virtual int modemRecheckMillis() const { return -1; }

    // Called once when the process ends: leaves the line's modem outputs in
    // their final state (DTR up so the modem keeps the caller), and hands
    // back what the line borrowed. Default: nothing left to do.
    virtual void finish() {}
};

}  // namespace vantrell::runtime
