#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "model/pc_key.hpp"
#include "model/timing.hpp"

namespace vantrell::model {

// Turns the bytes a terminal sends for key presses (xterm, tmux, Linux
// console and rxvt escape sequences, UTF-8 text) into the key presses a PC
// keyboard would have reported.
//
// ESC is both a key and the start of a sequence, so an ESC (or any sequence
// still incomplete) is held until escapeTimeoutMs pass without a further
// byte; then it counts as a lone ESC and the bytes after it as ordinary keys.
class KeyDecoder {
public:
    explicit KeyDecoder(int escapeTimeoutMs = timing::kEscapeTimeoutMillis);

    // Bytes read from the terminal at nowMs (a steady millisecond clock).
    void feed(std::string_view bytes, std::int64_t nowMs);

    // The keys complete by nowMs, oldest first.
    std::vector<PcKey> take(std::int64_t nowMs);

    // Milliseconds until take() could produce a key from what is buffered
    // (0 when it can now); -1 when nothing is pending.
    int millisUntilTimeout(std::int64_t nowMs) const;

    // True when no byte waits to be decoded or taken.
    bool empty() const { return ready_.empty() && pending_.empty(); }

private:
    bool timedOut(std::int64_t nowMs) const;
    void decode(bool tailTimedOut);

    int escapeTimeoutMs_;
    std::string pending_;              // bytes not yet decoded
    std::int64_t lastByteMs_ = 0;      // when the newest pending byte arrived
    bool discardingSequence_ = false;  // inside an overlong sequence being dropped
    std::deque<PcKey> ready_;
};

}  // namespace vantrell::model
