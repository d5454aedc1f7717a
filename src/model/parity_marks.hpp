#pragma once
#include <cstdint>
#include <deque>
#include <string_view>

namespace vantrell::model {

// Undoes PARMRK marking in received input: "\xFF\xFF" is a data 0xFF, and
// "\xFF\x00" x marks byte x as received with a parity or framing error (x 0
// is a break); the marked byte is dropped. A mark may be split across reads.
class ParityMarkDecoder {
public:
    // Appends the data bytes of `raw` to `out`; true when `raw` completed at
    // least one error mark.
    bool decode(std::string_view raw, std::deque<std::uint8_t>& out);

private:
    enum class State { kData, kAfterEscape, kAfterEscapeZero };
    State state_ = State::kData;
};

}  // namespace vantrell::model
