// Bytes from a console (or a door) through the frame reader, in data-chosen
// pieces: the pieces make no difference, every frame taken re-encodes to the
// bytes it came from, nothing is taken after the stream broke, and each
// frame's payload survives its decoder: a screen or key that decodes encodes
// back to the same payload (a screen less its blink bits).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "model/console_protocol.hpp"

using vantrell::fuzzing::check;
namespace console = vantrell::model::console;

namespace {

// `fed` is every byte given to the reader so far and serves only the failure message; frame types
// without a case below get just the size check.
void checkPayload(const console::Frame& frame, const std::string& fed) {
    check(frame.payload.size() <= console::kMaxPayload, "a payload over the limit", fed);
    switch (frame.type) {
        case console::FrameType::Screen: {
            vantrell::model::PcScreen screen;
            if (!console::decodeScreen(frame.payload, screen)) {
                auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(frame.payload[at]); };
                // A refusal passes only with a reason: a wrong size, or byte 4000 outside 1..25,
                // 4001 outside 1..81 or 4002 above 1. The size test must stay first, as it keeps
                // `byte` from reading past a short payload.
                check(frame.payload.size() != console::kScreenPayloadSize || byte(4000) == 0 || byte(4000) > 25 ||
                          byte(4001) == 0 || byte(4001) > 81 || byte(4002) > 1,
                      "a good screen refused", fed);
                break;
            }
            std::string expected = frame.payload;
            // Only bytes 2000 to 3999 lose their top bit, so 0x9f is expected back as 0x1f; the
            // rest must return unchanged.
            for (std::size_t at = 2000; at < 4000; ++at) expected[at] = static_cast<char>(expected[at] & 0x7f);
            check(console::encodeScreen(screen) == expected, "a screen that does not encode back", fed);
            break;
        }
        case console::FrameType::Key:
            if (const auto key = console::decodeKey(frame.payload)) {
                check(console::encodeKey(*key) == frame.payload, "a key that does not encode back", fed);
            }
            break;
        case console::FrameType::Hello:
            if (console::decodeHello(frame.payload)) {
                check(frame.payload.starts_with(console::kMagic), "a hello without the magic", fed);
            }
            break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    console::FrameReader reader;
    std::string fed;
    std::string reencoded;
    std::vector<console::Frame> frames;
    while (input.remaining_bytes() > 0) {
        // The length is itself taken from the input, so even an empty piece uses up data and the
        // loop ends.
        const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64));
        // Read before the feed: the piece that breaks the stream may still complete frames ahead
        // of the break, and those are allowed.
        const bool wasBroken = reader.broken();
        reader.feed(piece);
        fed += piece;
        while (auto frame = reader.next()) {
            check(!wasBroken, "a frame after the stream broke", fed);
            checkPayload(*frame, fed);
            reencoded += console::encodeFrame(frame->type, frame->payload);
            // The move comes last because the checks and the re-encoding above still need the
            // payload.
            frames.push_back(std::move(*frame));
        }
    }
    // A prefix is enough, since `fed` may end in an unfinished frame or in bytes after a break.
    check(fed.starts_with(reencoded), "frames that are not the bytes they came from", fed);
    // With 13 bytes fed and 10 taken as frames, 3 must be pending.
    if (!reader.broken()) check(reencoded.size() + reader.pending() == fed.size(), "bytes lost", fed);

    console::FrameReader whole;
    whole.feed(fed);
    std::vector<console::Frame> atOnce;
    while (auto frame = whole.next()) atOnce.push_back(std::move(*frame));
    check(atOnce == frames, "pieces gave other frames than the whole", fed);
    // Equal frames alone would miss a break that only one of the readers noticed.
    check(whole.broken() == reader.broken(), "pieces and the whole disagree on a broken stream", fed);
    return 0;
}
