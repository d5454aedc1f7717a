#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/serial_port.hpp"

namespace vantrell::runtime {

// What the buffered line needs of the system around it.
class LineSystem {
public:
    virtual ~LineSystem() = default;
    // A steady millisecond clock.
    virtual std::int64_t millis() = 0;
    // How many termination signals have arrived so far.
    virtual unsigned signalsSeen() = 0;
    // Waits up to `maxMillis` for `fd` to take output.
    virtual void waitWritable(int fd, int maxMillis) = 0;
};

// Wraps a caller line with what a UART's driver gives a DOS program: a
// send buffer that the program fills without waiting, and a modem status
// that is read from the hardware at the looks before and after each send
// (and after a write, a wait or a reported change), not at every look. A door line is written a few bytes at a time (a
// colour string, a text, a CR, an LF), so without this every piece would be a system call and a wake-up of the caller's
// side.
class BufferedSerialPort : public SerialPort, private LineExtras {
public:
    // A UART's line is held to what its driver's buffer took; a pty, a pipe
    // or a socket takes far more at a write, and every write is a system
    // call and a wake-up of the caller's side.
    static constexpr std::size_t kModemLineSendBuffer = 4096;
    static constexpr std::size_t kStreamSendBuffer = 64 * 1024;

    BufferedSerialPort(std::unique_ptr<SerialPort> line, LineSystem& system);

    std::size_t sendBufferBytes() const { return size_; }
    std::size_t trySend(std::string_view bytes) override;
    std::span<char> sendRoom() override;
    void sendFilled(std::size_t bytes) override;
    // What is held goes on before the door looks for a key that has not
    // come yet: the caller sees the echo of one key before the next is
    // waited for. While typed bytes are already waiting (a paste) their
    // echoes gather and go out a buffer at a time, not a write per key.
    std::size_t bytesWaiting() override {
        if (held_ != 0 && !line_->byteReady()) flush();
        return line_->bytesWaiting();
    }
    std::uint8_t takeByte() override { return line_->takeByte(); }
    bool byteReady() override { return line_->byteReady(); }
    std::uint8_t modemStatus() override;
    std::uint8_t modemControl() override { return line_->modemControl(); }
    void setModemControl(std::uint8_t value) override { line_->setModemControl(value); }
    void close() override;
    bool closed() const override { return closed_; }
    int inputFd() const override { return line_->inputFd(); }
    int outputFd() const override { return line_->outputFd(); }
    bool hasModemLines() const override { return modemLines_; }
    void finish() override;
    void flush() override;
    // The line below may hold bytes of its own (a telnet line's replies to
    // the caller's negotiation): they wait for room as the buffer does.
    bool outputPending() const override { return held_ != 0 || line_->outputPending(); }
    int modemChangeFd() const override { return line_->modemChangeFd(); }
    void takeModemChange() override;
    void waited(short inputEvents) override;
    int modemRecheckMillis() const override { return line_->modemRecheckMillis(); }

private:
    std::unique_ptr<SerialPort> line_;
    LineSystem& system_;
    bool modemLines_;  // asked once: it is the line's kind, and every send asks it
    std::size_t size_;
    // The bytes held: a fixed block, so a piece is one copy into it. They
    // start at start_: what a write took is counted off the front.
    std::unique_ptr<char[]> pending_;
    std::size_t start_ = 0;
    std::size_t held_ = 0;
    std::size_t end() const { return start_ + held_; }
    // Free room short of the byte that fills the buffer and starts a write.
    std::size_t roomWithoutWrite() const { return end() < size_ ? size_ - 1 - end() : 0; }
    void makeRoom();
    std::uint8_t status_ = 0;
    bool statusKnown_ = false;
    bool sentSinceLook_ = false;  // the next look is the one just after a send, and is not kept
    unsigned statusSignals_ = 0;
    bool closed_ = false;       // asked at every output call: kept here, not asked of the line
    bool writeFailed_ = false;  // a write failed with an error (not a hang-up): nothing more is sent
};

}  // namespace vantrell::runtime
