#include "model/parity_marks.hpp"

namespace vantrell::model {

bool ParityMarkDecoder::decode(std::string_view raw, std::deque<std::uint8_t>& out) {
    bool sawError = false;
    for (char c : raw) {
        auto byte = static_cast<std::uint8_t>(c);
        switch (state_) {
            case State::kData:
                if (byte == 0xFF) {
                    state_ = State::kAfterEscape;
                } else {
                    out.push_back(byte);
                }
                break;
            case State::kAfterEscape:
                if (byte == 0x00) {
                    state_ = State::kAfterEscapeZero;
                } else {
                    // 0xFF 0xFF is a data 0xFF; anything else after 0xFF is not
                    // a mark the driver makes, so both bytes are data.
                    out.push_back(0xFF);
                    if (byte != 0xFF) out.push_back(byte);
                    state_ = State::kData;
                }
                break;
            case State::kAfterEscapeZero:
                sawError = true;
                state_ = State::kData;
                break;
        }
    }
    return sawError;
}

}  // namespace vantrell::model
