#include "platform/serial_telnet.hpp"

#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "model/errors.hpp"
#include "model/timing.hpp"
#include "platform/descriptor.hpp"
#include "platform/line_io.hpp"
#include "platform/serial_stdio.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using runtime::SerialPort;

namespace {

constexpr std::chrono::milliseconds kDrainLimit{model::timing::kLineDrainMillis};
constexpr unsigned char kIac = 255;

// What the door does and lets the caller do. Options not listed (NAWS,
// TTYPE, ...) are refused when the caller offers or asks for them.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// At most this much of a send is encoded at a time: twice it, when every
// byte is a 255, is still one write.
constexpr std::size_t kMostPerSend = 2048;

// Replies to the caller's negotiation are held up to about this much while
// the caller does not read them; past it the door reads no more of what the
// caller sends, so a caller that asks again and again is held back by the
// kernel, as a flood of data is. One read's worth of replies may go over it.
constexpr std::size_t kRepliesGate = 4096;

constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

// The echo of each key goes out on its own at once, not held back to be
// joined with the next one (Nagle's rule would hold it for a round trip).
void sendAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Telnet over a line that moves the bytes: the stdio line over the socket or
// the launcher's descriptors, which already knows how a caller's side goes
// away and how descriptors are given back.
class TelnetSerialPort final : public SerialPort {
public:
    explicit TelnetSerialPort(std::unique_ptr<SerialPort> line) : line_(std::move(line)) {
        telnet_ = ::telnet_init(kOptions, &TelnetSerialPort::onEvent, 0, this);
        if (!telnet_) throw RunTimeError{model::kOutOfMemory};
    }

    ~TelnetSerialPort() override { ::telnet_free(telnet_); }

    TelnetSerialPort(const TelnetSerialPort&) = delete;
    TelnetSerialPort& operator=(const TelnetSerialPort&) = delete;

    // The door's offer: it echoes, it needs no go-ahead, and 8-bit data
    // both ways.
    void offer() {
        ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        ::telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        sendControl();
    }

    std::size_t trySend(std::string_view bytes) override {
        if (bytes.empty()) return 0;
        // Answers to the caller's negotiation go first, and whole: data
        // never lands inside a command.
        if (!sendControl()) return 0;
        if (halfSent255_) {
            // The first of a doubled 255 went out last time; the byte is
            // taken once its second half has.
            if (line_->trySend(std::string_view("\xff", 1)) == 0) return 0;
            halfSent255_ = false;
            return 1;
        }
        const std::string_view piece = bytes.substr(0, kMostPerSend);
        encoded_.clear();
        encoding_ = true;
        ::telnet_send(telnet_, piece.data(), piece.size());
        encoding_ = false;
        const std::size_t written = line_->trySend(encoded_);
        // A byte is taken when all of its encoding went out. A write that
        // ends between the two halves of a doubled 255 leaves that 255 to the
        // next send, which writes the second half only.
        std::size_t taken = 0;
        std::size_t done = 0;
        while (taken < piece.size()) {
            const std::size_t width = static_cast<unsigned char>(piece[taken]) == kIac ? 2 : 1;
            if (done + width > written) break;
            done += width;
            ++taken;
        }
        halfSent255_ = done < written;
        return taken;
    }

    std::size_t bytesWaiting() override {
        // Below the gates what the line holds is decoded; above them a
        // flooding caller is held back by the kernel, as on any line: by
        // data the door has not taken, or by replies the caller has not read.
        sendControl();
        if (received_.size() < kReadGate && control_.size() < kRepliesGate) {
            const std::size_t count = line_->bytesWaiting();
            raw_.clear();
            for (std::size_t i = 0; i < count; ++i) raw_ += static_cast<char>(line_->takeByte());
            dropSubnegotiations(raw_);
            if (!raw_.empty()) ::telnet_recv(telnet_, raw_.data(), raw_.size());
            // What the caller asked is answered at once.
            sendControl();
        }
        return received_.size();
    }

    std::uint8_t takeByte() override { return takeOldest(received_); }

    std::uint8_t modemStatus() override { return broken_ ? kAlwaysOn : line_->modemStatus(); }
    std::uint8_t modemControl() override { return line_->modemControl(); }
    void setModemControl(std::uint8_t value) override { line_->setModemControl(value); }

    void close() override {
        if (line_->closed()) return;
        // Replies still held go out first, within the time a line is given.
        const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
        while (!sendControl() && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{line_->outputFd(), POLLOUT, 0};
            ::poll(&entry, 1, 10);
        }
        line_->close();
    }

    bool closed() const override { return line_->closed(); }
    // While replies are held past their gate the caller's input is not
    // read, so it is not waited on either: the wait is for room to send them.
    int inputFd() const override { return broken_ || control_.size() >= kRepliesGate ? -1 : line_->inputFd(); }
    int outputFd() const override { return line_->outputFd(); }
    bool hasModemLines() const override { return line_->hasModemLines(); }
    void finish() override { line_->finish(); }
    // Replies the socket had no room for go out as soon as it has, also
    // when the door has nothing else to send (a caller at the prompt).
    void flush() override { sendControl(); }
    bool outputPending() const override { return !control_.empty(); }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<TelnetSerialPort*>(self)->handle(*event);
    }

    void handle(const telnet_event_t& event) {
        switch (event.type) {
            case TELNET_EV_DATA: takeData(std::string_view(event.data.buffer, event.data.size)); break;
            case TELNET_EV_SEND: (encoding_ ? encoded_ : control_).append(event.data.buffer, event.data.size); break;
            case TELNET_EV_ERROR:
                // The stream can no longer be followed: what comes next
                // cannot be told apart from commands. The call is lost.
                broken_ = true;
                break;
            default:
                // Negotiation is answered by the library; sub-negotiation,
                // commands and warnings are nothing the door acts on.
                break;
        }
    }

    // The caller's ENTER comes as CR NUL or CR LF (as the protocol has it
    // outside binary mode, and as many clients keep sending it within it):
    // the door takes one CR.
    void takeData(std::string_view data) {
        for (const char c : data) {
            const bool afterCr = afterCr_;
            afterCr_ = c == '\r';
            if (afterCr && (c == '\0' || c == '\n')) continue;
            received_.push_back(static_cast<std::uint8_t>(c));
        }
    }

    // Takes every subnegotiation (IAC SB ... IAC SE) out of `raw` before the
    // decoder sees it. The door acts on none, and the decoder keeps each in a
    // buffer of fixed size whose overflow would hand the rest of it on as
    // typed text; here one of any length is dropped whole. The state is kept
    // between reads, as a command may be split across them.
    void dropSubnegotiations(std::string& raw) {
        // An IAC held from the last read comes out ahead of the byte after
        // it, so what is kept goes to a buffer of its own.
        kept_.clear();
        const auto keep = [&](unsigned char byte) { kept_ += static_cast<char>(byte); };
        for (const char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            switch (inbound_) {
                case Inbound::Data:
                    // An IAC is held until the next byte tells whether it
                    // starts a subnegotiation.
                    if (byte == kIac)
                        inbound_ = Inbound::Iac;
                    else
                        keep(byte);
                    break;
                case Inbound::SubnegotiationIac:
                    if (byte == kSe) {
                        inbound_ = Inbound::Data;
                        break;
                    }
                    if (byte == kIac) {  // a doubled 255 within it
                        inbound_ = Inbound::Subnegotiation;
                        break;
                    }
                    // Any other command ends it, and is a command of its own.
                    [[fallthrough]];
                case Inbound::Iac:
                    if (byte == kSb) {
                        inbound_ = Inbound::Subnegotiation;
                        break;
                    }
                    keep(kIac);
                    keep(byte);
                    // WILL, WONT, DO and DONT name an option next, which may
                    // be any byte.
                    inbound_ = byte >= kWill && byte <= kDont ? Inbound::Option : Inbound::Data;
                    break;
                case Inbound::Option:
                    keep(byte);
                    inbound_ = Inbound::Data;
                    break;
                case Inbound::Subnegotiation:
                    if (byte == kIac) inbound_ = Inbound::SubnegotiationIac;
                    break;
            }
        }
        raw.swap(kept_);
    }

    // Hands the held negotiation replies to the line; true when none is
    // left. A line whose caller has gone takes everything.
    bool sendControl() {
        while (!control_.empty()) {
            const std::size_t written = line_->trySend(control_);
            if (written == 0) return false;
            control_.erase(0, written);
        }
        return true;
    }

    std::unique_ptr<SerialPort> line_;
    telnet_t* telnet_ = nullptr;
    bool encoding_ = false;
    std::string encoded_;  // the encoding of the piece being sent
    std::string control_;  // negotiation replies not yet written
    std::string raw_;      // received bytes on their way to the decoder
    std::string kept_;     // raw_ without its subnegotiations
    bool halfSent255_ = false;
    bool afterCr_ = false;
    bool broken_ = false;
    enum class Inbound { Data, Iac, Option, Subnegotiation, SubnegotiationIac };
    Inbound inbound_ = Inbound::Data;  // where the caller's stream stands, for dropSubnegotiations
    std::deque<std::uint8_t> received_;
};

}  // namespace

std::unique_ptr<SerialPort> telnetOver(std::unique_ptr<SerialPort> line) {
    auto port = std::make_unique<TelnetSerialPort>(std::move(line));
    port->offer();
    return port;
}

std::unique_ptr<SerialPort> openTelnetSerialPort(int inFd, int outFd) {
    std::unique_ptr<SerialPort> line = openStdioSerialPort(inFd, outFd);
    if (isSocket(outFd)) sendAtOnce(outFd);
    return telnetOver(std::move(line));
}

}  // namespace vantrell::platform
