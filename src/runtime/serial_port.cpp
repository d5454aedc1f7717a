#include "runtime/serial_port.hpp"

#include <cstring>

namespace vantrell::runtime {

std::optional<std::uint8_t> SerialPort::sendHeld(std::initializer_list<std::string_view> pieces, std::uint8_t needed,
                                                 bool lookAfter) {
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    // Straight into a send buffer's room where it offers one, else by trySend
    // within what it takes without a write.
    const std::span<char> room = heldRoom();
    if (total > (room.empty() ? roomWithoutWrite() : room.size())) return std::nullopt;
    const std::uint8_t status = modemStatus();
    if ((status & needed) != needed) return std::nullopt;
    if (room.empty()) {
        for (const std::string_view piece : pieces) {
            if (!piece.empty()) trySend(piece);
        }
    } else {
        char* at = room.data();
        for (const std::string_view piece : pieces) {
            if (piece.empty()) continue;
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
        heldFilled(total);
    }
    return lookAfter ? modemStatus() : status;
}

}  // namespace vantrell::runtime
