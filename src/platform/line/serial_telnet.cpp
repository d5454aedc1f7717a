#include "platform/line/serial_telnet.hpp"

#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "model/errors.hpp"
#include "model/timing.hpp"
#include "platform/base/descriptor.hpp"
#include "platform/line/line_io.hpp"
#include "platform/line/serial_stdio.hpp"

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

// A send is encoded into a buffer of this size and written with one write:
// a socket takes this much at a time, where a write per short piece would
// cost a system call each.
constexpr std::size_t kOutputBuffer = 64 * 1024;

// Replies to the caller's negotiation are held up to about this much while
// the caller does not read them; past it the door reads no more of what the
// caller sends, so a caller that asks again and again is held back by the
// kernel, as a flood of data is. One read's worth of replies may go over it.
constexpr std::size_t kRepliesGate = 4096;

// What one look at the line reads and drops at most when all it brings is
// subnegotiation (which the door acts on none of), far more than any real
// one holds.
constexpr std::size_t kMostDroppedPerLook = 64 * 1024;

constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

// The length of `bytes` up to and with the first `byte`, or all of it when
// there is none; `bytes` is not empty.
std::size_t runThrough(std::string_view bytes, unsigned char byte) {
    const void* found = std::memchr(bytes.data(), byte, bytes.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1 : bytes.size();
}

// Telnet over a line that moves the bytes: the stdio line over the socket or
// the launcher's descriptors, which already knows how a caller's side goes
// away and how descriptors are given back.
class TelnetSerialPort final : public SerialPort, private runtime::LineExtras {
public:
    explicit TelnetSerialPort(std::unique_ptr<SerialPort> line) : line_(std::move(line)) {
        offerExtras(*this);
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
        sendReplies();
    }

    std::size_t trySend(std::string_view bytes) override {
        if (bytes.empty()) return 0;
        // Replies held go first, in the same write: data never lands inside
        // a command. Then the second half of a 255 the last write cut: that
        // byte is taken once its second half has gone out.
        const std::size_t replies = out_.size();
        const std::size_t skip = halfSent255_ ? 1 : 0;
        if (halfSent255_) out_ += static_cast<char>(kIac);
        const std::size_t ahead = out_.size();
        std::size_t used = 0;
        const std::string_view wire = encode(bytes.substr(skip), used);
        const std::size_t written = line_->trySend(wire);
        if (written < ahead) {
            out_.erase(0, written);
            out_.resize(replies - std::min(written, replies));
            return 0;
        }
        // What the write did not take of the encoding is made again from the
        // bytes the next send offers: a byte is taken when all of its
        // encoding went out. A write that ends between the two halves of a
        // doubled 255 leaves that 255 to the next send.
        out_.clear();
        return skip + wholeBytes(bytes.substr(skip, used), written - ahead, wire.size() - ahead, halfSent255_);
    }

    std::size_t bytesWaiting() override {
        // Below the gates what the line holds is decoded; above them a
        // flooding caller is held back by the kernel, as on any line: by
        // data the door has not taken, or by replies the caller has not read.
        sendReplies();
        // A read that was all subnegotiation leaves nothing for the door,
        // which would sleep until the socket wakes it again: a wakeup for
        // each read of an endless one. The line is read on instead while it
        // brings nothing but what is dropped, up to a bound; past it the
        // line rests until the door's next wait has passed, as data the door
        // has not taken rests in the kernel, so that an endless one is read
        // at the pace of the door's waits and not as fast as it is sent.
        std::size_t dropped = 0;
        while (!resting_ && received_.size() < kReadGate && out_.size() < kRepliesGate) {
            const std::size_t count = line_->bytesWaiting();
            if (count == 0) break;
            raw_.resize(count);
            for (char& c : raw_) c = static_cast<char>(line_->takeByte());
            decode(raw_);
            // What the caller asked is answered at once.
            sendReplies();
            if (!received_.empty()) break;
            dropped += count;
            resting_ = dropped >= kMostDroppedPerLook;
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
        while (!sendReplies() && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{line_->outputFd(), POLLOUT, 0};
            ::poll(&entry, 1, 10);
        }
        line_->close();
    }

    bool closed() const override { return line_->closed(); }
    // While replies are held past their gate the caller's input is not
    // read, so it is not waited on either: the wait is for room to send them.
    int inputFd() const override { return broken_ || resting_ || out_.size() >= kRepliesGate ? -1 : line_->inputFd(); }
    int outputFd() const override { return line_->outputFd(); }
    bool hasModemLines() const override { return line_->hasModemLines(); }
    // What the wait saw is the socket's, not the telnet stream's: the line
    // below looks for itself.
    void waited(short) override {
        resting_ = false;
        line_->waited(0);
    }
    void finish() override { line_->finish(); }
    // Replies the socket had no room for go out as soon as it has, also
    // when the door has nothing else to send (a caller at the prompt).
    void flush() override { sendReplies(); }
    bool outputPending() const override { return !out_.empty(); }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<TelnetSerialPort*>(self)->handle(*event);
    }

    void handle(const telnet_event_t& event) {
        switch (event.type) {
            // Replies are only made between sends, when out_ holds nothing
            // but the replies held before them.
            case TELNET_EV_SEND: out_.append(event.data.buffer, event.data.size); break;
            case TELNET_EV_ERROR:
                // The stream can no longer be followed: what comes next
                // cannot be told apart from commands. The call is lost.
                broken_ = true;
                break;
            default:
                // Negotiation is answered by the library; it is given
                // nothing else.
                break;
        }
    }

    // The wire form of as much of `bytes` as one write holds; `used` is how
    // many bytes that is. With no 255 to double and nothing held ahead of
    // them the bytes go from where they lie; otherwise their encoding goes
    // into out_, after what it holds.
    std::string_view encode(std::string_view bytes, std::size_t& used) {
        const std::string_view piece = bytes.substr(0, kOutputBuffer);
        if (out_.empty() && !std::memchr(piece.data(), kIac, piece.size())) {
            used = piece.size();
            return piece;
        }
        used = 0;
        while (used < bytes.size() && out_.size() < kOutputBuffer) {
            const std::string_view rest = bytes.substr(used, kOutputBuffer - out_.size());
            const std::size_t run = runThrough(rest, kIac);
            out_.append(rest.data(), run);
            if (static_cast<unsigned char>(rest[run - 1]) == kIac) out_ += static_cast<char>(kIac);
            used += run;
        }
        return out_;
    }

    // How many bytes of `source` the first `written` of its `encoded` bytes
    // hold whole; `cut` when they end between the two halves of a 255.
    static std::size_t wholeBytes(std::string_view source, std::size_t written, std::size_t encoded, bool& cut) {
        cut = false;
        if (written == encoded) return source.size();
        std::size_t at = 0;
        std::size_t wire = 0;
        for (;;) {
            const std::size_t run = runThrough(source.substr(at), kIac);
            const bool doubled = static_cast<unsigned char>(source[at + run - 1]) == kIac;
            const std::size_t width = run + (doubled ? 1 : 0);
            if (wire + width > written) {
                // Within this run: the plain bytes before its 255 went out
                // whole, and the 255 itself when its first half did.
                const std::size_t in = written - wire;
                cut = doubled && in == run;
                return at + (cut ? run - 1 : in);
            }
            wire += width;
            at += run;
        }
    }

    // The caller's stream, taken apart where it lies: runs of data go to
    // the door whole, negotiation to the library, and subnegotiations (the
    // door acts on none) are dropped whole, whatever their length; the
    // library would keep each in a buffer of fixed size and hand the rest of
    // an overlong one on as typed text. Other commands (NOP, AYT, GA, ...)
    // are nothing the door acts on. The state is kept between reads, as a
    // command may be split across them.
    void decode(std::string_view raw) {
        std::size_t at = 0;
        while (at < raw.size()) {
            switch (inbound_) {
                case Inbound::Data: {
                    const std::size_t run = runThrough(raw.substr(at), kIac);
                    const bool iac = static_cast<unsigned char>(raw[at + run - 1]) == kIac;
                    takeData(raw.substr(at, iac ? run - 1 : run));
                    if (iac) inbound_ = Inbound::Iac;
                    at += run;
                    break;
                }
                case Inbound::Iac: {
                    const auto byte = static_cast<unsigned char>(raw[at++]);
                    inbound_ = Inbound::Data;
                    if (byte == kIac) {
                        takeData("\xff");  // a doubled 255 is the byte itself
                    } else if (byte == kSb) {
                        inbound_ = Inbound::Subnegotiation;
                    } else if (byte >= kWill && byte <= kDont) {
                        // WILL, WONT, DO and DONT name an option next, which
                        // may be any byte.
                        command_ = byte;
                        inbound_ = Inbound::Option;
                    }
                    break;
                }
                case Inbound::Option: {
                    const unsigned char negotiation[] = {kIac, command_, static_cast<unsigned char>(raw[at++])};
                    ::telnet_recv(telnet_, reinterpret_cast<const char*>(negotiation), sizeof negotiation);
                    inbound_ = Inbound::Data;
                    break;
                }
                case Inbound::Subnegotiation: {
                    const std::size_t run = runThrough(raw.substr(at), kIac);
                    if (static_cast<unsigned char>(raw[at + run - 1]) == kIac) inbound_ = Inbound::SubnegotiationIac;
                    at += run;
                    break;
                }
                case Inbound::SubnegotiationIac: {
                    const auto byte = static_cast<unsigned char>(raw[at]);
                    if (byte == kSe || byte == kIac) {
                        // The end of it, or a doubled 255 within it.
                        inbound_ = byte == kSe ? Inbound::Data : Inbound::Subnegotiation;
                        ++at;
                    } else {
                        // Any other command ends it, and is a command of its
                        // own.
                        inbound_ = Inbound::Iac;
                    }
                    break;
                }
            }
        }
    }

    // The caller's ENTER comes as CR NUL or CR LF (as the protocol has it
    // outside binary mode, and as many clients keep sending it within it):
    // the door takes one CR. Between the CRs the data goes on as a block.
    void takeData(std::string_view data) {
        if (data.empty()) return;
        if (afterCr_ && (data[0] == '\0' || data[0] == '\n')) data.remove_prefix(1);
        afterCr_ = false;
        while (!data.empty()) {
            const std::size_t run = runThrough(data, '\r');
            received_.insert(received_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(run));
            const bool cr = data[run - 1] == '\r';
            data.remove_prefix(run);
            if (!cr) continue;
            if (data.empty()) {
                afterCr_ = true;
            } else if (data[0] == '\0' || data[0] == '\n') {
                data.remove_prefix(1);
            }
        }
    }

    // Hands the held replies to the line; true when none is left. A line
    // whose caller has gone takes everything.
    bool sendReplies() {
        while (!out_.empty()) {
            const std::size_t written = line_->trySend(out_);
            if (written == 0) return false;
            out_.erase(0, written);
        }
        return true;
    }

    std::unique_ptr<SerialPort> line_;
    telnet_t* telnet_ = nullptr;
    // Replies to the caller's negotiation not yet written, and during a
    // send the encoding after them.
    std::string out_;
    std::string raw_;  // received bytes on their way to decode()
    bool halfSent255_ = false;
    bool afterCr_ = false;
    bool broken_ = false;
    bool resting_ = false;  // a look dropped its bound's worth: no more reads until a wait has passed
    enum class Inbound { Data, Iac, Option, Subnegotiation, SubnegotiationIac };
    Inbound inbound_ = Inbound::Data;  // where the caller's stream stands, for decode()
    unsigned char command_ = 0;        // the WILL, WONT, DO or DONT whose option comes next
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
    if (isSocket(outFd)) sendSegmentsAtOnce(outFd);
    return telnetOver(std::move(line));
}

}  // namespace vantrell::platform
