// Terminal bytes through the key decoder, arriving in data-chosen pieces at
// data-chosen moments: every key has a PC key text, nothing stays pending
// once the escape time has passed, and where no byte waited out the escape
// time the piece boundaries make no difference; typing without ESC or high
// bytes gives its own bytes back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "model/key_decoder.hpp"

using vantrell::fuzzing::check;
using vantrell::fuzzing::escaped;
namespace model = vantrell::model;

namespace {

std::string describe(const std::vector<model::PcKey>& keys) {
    std::string out;
    for (const model::PcKey& key : keys) {
        out += "{\"" + escaped(key.text) + "\" " + std::to_string(key.scan) + " " + std::to_string(key.shift) + "} ";
    }
    return out;
}

// Without ESC and bytes above 127 there is no sequence: one key per byte,
// NUL dropped, DEL read as the PC's backspace, every other byte its own text.
void checkPlainTyping(const std::string& fed, const std::vector<model::PcKey>& keys) {
    for (char c : fed) {
        if (c == '\x1b' || static_cast<unsigned char>(c) >= 0x80) return;
    }
    std::string expected;
    for (char c : fed) {
        if (c != '\0') expected += c == '\x7f' ? '\b' : c;
    }
    std::string got;
    for (const model::PcKey& key : keys) got += key.text;
    if (got != expected) vantrell::fuzzing::fail("plain typing gave other keys: " + describe(keys), fed);
}

// Longer input could make the decoder drop a sequence as overlong, which
// depends on how much had arrived when it looked.
constexpr std::size_t kLongestUnsplitSequence = 32;

void checkKeys(const std::vector<model::PcKey>& keys, const std::string& fed) {
    for (const model::PcKey& key : keys) {
        check(key.text.size() == 1 || key.text.size() == 2, "a key text of neither 1 nor 2 bytes", fed);
        if (key.text.size() == 2) check(key.text[0] == '\0', "a 2-byte key text not starting with NUL", fed);
        if (key.text.size() == 1) check(key.text[0] != '\0', "a lone NUL as a key text", fed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int timeoutMs = input.ConsumeIntegralInRange<int>(0, 100);
    model::KeyDecoder decoder(timeoutMs);

    std::string fed;
    std::vector<model::PcKey> keys;
    std::int64_t now = 0;
    std::int64_t lastByteAt = 0;
    bool anythingTimedOut = false;
    auto noteMoment = [&] {
        if (!fed.empty() && now - lastByteAt >= timeoutMs) anythingTimedOut = true;
    };
    auto takeNow = [&] {
        std::vector<model::PcKey> taken = decoder.take(now);
        checkKeys(taken, fed);
        keys.insert(keys.end(), taken.begin(), taken.end());
        const int left = decoder.millisUntilTimeout(now);
        check(left >= -1 && left <= timeoutMs, "millisUntilTimeout outside -1..timeout", fed);
    };

    while (input.remaining_bytes() > 0) {
        now += input.ConsumeIntegralInRange<int>(0, 2 * timeoutMs + 2);
        const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 16));
        noteMoment();
        decoder.feed(piece, now);
        if (!piece.empty()) lastByteAt = now;
        fed += piece;
        if (input.ConsumeBool()) {
            noteMoment();
            takeNow();
        }
    }
    now += timeoutMs;
    takeNow();
    check(decoder.millisUntilTimeout(now) == -1, "bytes still pending after the escape time", fed);
    checkPlainTyping(fed, keys);

    if (!anythingTimedOut && fed.size() <= kLongestUnsplitSequence) {
        model::KeyDecoder whole(timeoutMs);
        whole.feed(fed, 0);
        const std::vector<model::PcKey> atOnce = whole.take(timeoutMs);
        if (atOnce != keys) {
            vantrell::fuzzing::fail("pieces gave " + describe(keys) + "but all at once " + describe(atOnce), fed);
        }
    }
    return 0;
}
