#include "runtime/buffered_serial_port.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "model/timing.hpp"

namespace vantrell::runtime {

namespace {

using model::timing::kCloseDrainMillis;

}  // namespace

BufferedSerialPort::BufferedSerialPort(std::unique_ptr<SerialPort> line, LineSystem& system)
    : line_(std::move(line)),
      system_(system),
      modemLines_(line_->hasModemLines()),
      size_(modemLines_ ? kModemLineSendBuffer : kStreamSendBuffer),
      pending_(std::make_unique_for_overwrite<char[]>(size_)) {
    offerExtras(*this);
}

void BufferedSerialPort::makeRoom() {
    // The bytes held move down once the front they left is at least half the
    // buffer, so each byte moves at most once on average however little the
    // line takes at a write.
    if (held_ == 0) {
        start_ = 0;
    } else if (start_ >= size_ / 2) {
        std::memmove(pending_.get(), pending_.get() + start_, held_);
        start_ = 0;
    }
}

std::size_t BufferedSerialPort::trySend(std::string_view bytes) {
    if (end() >= size_) {
        flush();
        makeRoom();
        if (end() >= size_) return 0;
    }
    const std::size_t taken = std::min(bytes.size(), size_ - end());
    if (taken != 0) std::memcpy(pending_.get() + end(), bytes.data(), taken);
    held_ += taken;
    // The far side may drop CTS between two sends that both fit. The look
    // just after a send is that send's own check (a carrier check); the look
    // before the next send decides whether it may go, so it reads again. A
    // line whose CTS is always on has nothing to read again for.
    if (taken != 0 && modemLines_) {
        statusKnown_ = false;
        sentSinceLook_ = true;
    }
    if (end() >= size_) flush();
    return taken;
}

std::span<char> BufferedSerialPort::sendRoom() {
    // A line whose CTS can drop gets no write here: the send it is for has
    // looked at CTS, a write before it would want another look.
    if (!modemLines_) {
        // A buffer nearly full is handed to the line first, as far as the
        // line takes it now: the room is then most of the buffer, not a few lines.
        if (held_ != 0 && size_ - end() < size_ / 4) flush();
        makeRoom();
    }
    return {pending_.get() + end(), roomWithoutWrite()};
}

void BufferedSerialPort::sendFilled(std::size_t bytes) {
    held_ += bytes;
    // As after trySend: the next look before a send reads CTS again.
    if (bytes != 0 && modemLines_) {
        statusKnown_ = false;
        sentSinceLook_ = true;
    }
}

void BufferedSerialPort::flush() {
    if (writeFailed_) {
        // The line failed once and said so: what the way out still sends
        // (the error's own report, the closing words) goes nowhere, and the
        // run ends instead of failing again at every send.
        held_ = 0;
        start_ = 0;
        return;
    }
    try {
        while (held_ != 0) {
            const std::size_t sent = line_->trySend(std::string_view(pending_.get() + start_, held_));
            // A write is where the far side's state shows (a hang-up fails it),
            // and the lines may have moved while the buffer filled.
            statusKnown_ = false;
            if (sent == 0) return;
            start_ += sent;
            held_ -= sent;
        }
        start_ = 0;
        line_->flush();
    } catch (...) {
        writeFailed_ = true;
        held_ = 0;
        start_ = 0;
        throw;
    }
}

std::uint8_t BufferedSerialPort::modemStatus() {
    // The lines are asked for again only when the answer matters: the two
    // looks around each send (the next send waits for CTS), after a write, a
    // wait, a change the driver reports; further looks share one read. A line that has
    // seen its far side go (it has no input to wait on any more) is asked at
    // once, so the hang-up is acted on without delay. So is a line after a
    // signal: a hang-up of the session's terminal comes with a SIGHUP, and
    // the line must read as hung up when the signal is taken.
    const unsigned signals = system_.signalsSeen();
    if (!statusKnown_ || signals != statusSignals_ || line_->inputFd() < 0) {
        status_ = line_->modemStatus();
        statusKnown_ = !sentSinceLook_;
        sentSinceLook_ = false;
        statusSignals_ = signals;
    }
    return status_;
}

void BufferedSerialPort::takeModemChange() {
    line_->takeModemChange();
    statusKnown_ = false;
}

void BufferedSerialPort::waited(short inputEvents) {
    line_->waited(inputEvents);
    statusKnown_ = false;
}

void BufferedSerialPort::close() {
    // A write that fails on the way out is reported, but the line below is
    // closed (and given back, DTR up) all the same.
    std::exception_ptr failed;
    try {
        std::int64_t deadline = system_.millis() + kCloseDrainMillis;
        flush();
        while (held_ != 0 && system_.millis() < deadline) {
            const int fd = line_->outputFd();
            if (fd < 0) break;
            system_.waitWritable(fd, 10);
            const std::size_t before = held_;
            flush();
            if (held_ < before) deadline = system_.millis() + kCloseDrainMillis;
        }
    } catch (...) {
        failed = std::current_exception();
    }
    held_ = 0;
    start_ = 0;
    line_->close();
    closed_ = true;
    if (failed) std::rethrow_exception(failed);
}

void BufferedSerialPort::finish() {
    std::exception_ptr failed;
    if (!closed_) {
        try {
            close();
        } catch (...) {
            failed = std::current_exception();
        }
    }
    line_->finish();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace vantrell::runtime
