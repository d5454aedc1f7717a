#include "runtime/serial_port.hpp"

namespace vantrell::runtime {

std::optional<std::uint8_t> SerialPort::sendHeld(std::initializer_list<std::string_view> pieces, std::uint8_t needed,
                                                 bool lookAfter) {
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    if (total > roomWithoutWrite()) return std::nullopt;
    const std::uint8_t status = modemStatus();
    if ((status & needed) != needed) return std::nullopt;
    for (const std::string_view piece : pieces) {
        if (!piece.empty()) trySend(piece);
    }
    return lookAfter ? modemStatus() : status;
}

}  // namespace vantrell::runtime
