#pragma once
#include <cstddef>
#include <cstdint>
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

// What a line may offer beyond a plain one, in one place: a send buffer,
// output held back, word of modem-line changes, what to do at the end. A
// plain line offers none of it (SerialPort's own answers are the plain
// line's), so it pays no call for any of it; a line that offers it hands it
// to SerialPort once, usually itself. Each default is the plain line's
// answer, so a line overrides only what it does better. A line that wraps
// another passes on what it leaves as it is, or the wrapped line's own would
// be lost.
class LineExtras {
public:
    virtual ~LineExtras() = default;

    // A send buffer: room the door fills in place, without a write, and
    // counts as sent with sendFilled(n): its free room short of the byte
    // that fills it and so starts a write. A buffer whose line's CTS is
    // always on may first hand the line what it takes now when it is nearly
    // full, so the room is most of the buffer. Default: no room, every send
    // writes.
    virtual std::span<char> sendRoom() { return {}; }
    virtual void sendFilled(std::size_t bytes) { static_cast<void>(bytes); }
    // Hands output held back in the process to the line, as far as the line
    // takes it now. Called before the door blocks. Default: nothing held.
    virtual void flush() {}
    // True while output is held back in the process: a wait then also waits
    // for room on outputFd() and flushes when there is. Default false.
    virtual bool outputPending() const { return false; }

    // True when CTS can drop between two sends: real modem lines. Default
    // true; a line whose CTS is always on (a pty without modem lines,
    // standard input/output, a socket) says false, so a send buffer above it
    // need not read the lines again before each send, and whole lines may go
    // many at a step.
    virtual bool hasModemLines() const { return true; }
    // A descriptor that becomes readable when the modem lines change, where
    // the driver can tell us (takeModemChange() clears it). Default -1, no
    // such descriptor; takeModemChange() then does nothing.
    virtual int modemChangeFd() const { return -1; }
    virtual void takeModemChange() {}
    // How long a wait may sleep before the modem lines must be read again.
    // Default -1: a change always wakes it (no modem lines, or
    // modemChangeFd()).
    virtual int modemRecheckMillis() const { return -1; }
    // Called after every wait on this line ends, with what the wait's own
    // poll saw on inputFd() as it ended (poll's event bits; 0 when it timed
    // out or did not poll the input): whatever woke it, the modem lines may
    // have changed meanwhile, and the kernel gave those bits a moment ago, so
    // a line may take them as its next look at the descriptor. Default:
    // nothing kept that could be out of date.
    virtual void waited(short inputEvents) { static_cast<void>(inputEvents); }

    // Called once when the process ends: leaves the line's modem outputs in
    // their final state (DTR up so the modem keeps the caller), and hands
    // back what the line borrowed. Default: nothing left to do.
    virtual void finish() {}
};

// One open caller line: a tty device, a pty, the board's descriptors or a
// telnet connection, and the lines that wrap one (a send buffer, UTF-8).
//
// None of these calls blocks; waiting is the caller's job (poll on inputFd()
// and outputFd()). Failures throw RunTimeError. A line whose far side has
// hung up does not throw: it reports DCD clear from modemStatus(), drops
// further output and has nothing to read, so the door's carrier watch ends
// the run normally.
//
// Every line implements the virtual calls; the rest is LineExtras, asked
// through SerialPort's calls of the same names.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Sends as many bytes as the line takes now; returns how many it took
    // (0 when the output buffer is full). Bytes go out unchanged.
    virtual std::size_t trySend(std::string_view bytes) = 0;

    // Received bytes waiting to be taken. Throws RunTimeError{kDeviceIoError}
    // for a reported parity/framing/overrun error or break,
    // {kBufferOverflow} after the receive buffer has really lost input.
    virtual std::size_t bytesWaiting() = 0;

    // Takes the oldest received byte; only valid when bytesWaiting() > 0.
    virtual std::uint8_t takeByte() = 0;

    // True when a byte waits to be taken. A line that already holds one need
    // not look for more, as bytesWaiting() must to give the count. Default:
    // asks bytesWaiting().
    virtual bool byteReady() { return bytesWaiting() > 0; }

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

    // ---- What the line offers besides (LineExtras), or a plain line's answer ----

    LineExtras* extras() const { return extras_; }
    std::span<char> sendRoom() { return extras_ ? extras_->sendRoom() : std::span<char>(); }
    void sendFilled(std::size_t bytes) {
        if (extras_) extras_->sendFilled(bytes);
    }
    void flush() {
        if (extras_) extras_->flush();
    }
    bool outputPending() const { return extras_ && extras_->outputPending(); }
    bool hasModemLines() const { return !extras_ || extras_->hasModemLines(); }
    int modemChangeFd() const { return extras_ ? extras_->modemChangeFd() : -1; }
    void takeModemChange() {
        if (extras_) extras_->takeModemChange();
    }
    int modemRecheckMillis() const { return extras_ ? extras_->modemRecheckMillis() : -1; }
    void waited(short inputEvents = 0) {
        if (extras_) extras_->waited(inputEvents);
    }
    void finish() {
        if (extras_) extras_->finish();
    }

protected:
    // A line that offers extras hands them in once, when it is made.
    void offerExtras(LineExtras& extras) { extras_ = &extras; }

private:
    LineExtras* extras_ = nullptr;
};

}  // namespace vantrell::runtime
