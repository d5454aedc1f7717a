#include "support/pc_keys.hpp"

#include <string>
#include <string_view>

namespace vantrell::testing {

namespace scan = platform::scan;
namespace shift = platform::shift;

platform::PcKey extendedKey(std::uint8_t scanCode, std::uint8_t shiftByte, std::uint8_t ownCode) {
    const std::uint8_t code = ownCode != 0 ? ownCode : scanCode;
    return platform::PcKey{std::string{'\0', static_cast<char>(code)}, scanCode, shiftByte};
}

platform::PcKey functionKey(int n, std::uint8_t shiftByte) {
    return extendedKey(static_cast<std::uint8_t>(scan::kF1 + n - 1), shiftByte);
}

platform::PcKey greyUp(std::uint8_t extraShift) {
    return extendedKey(scan::kUp, static_cast<std::uint8_t>(shift::kExtended | extraShift));
}

platform::PcKey greyDown(std::uint8_t extraShift) {
    return extendedKey(scan::kDown, static_cast<std::uint8_t>(shift::kExtended | extraShift));
}

platform::PcKey altD(std::uint8_t extraShift) {
    return extendedKey(scan::kD, static_cast<std::uint8_t>(shift::kAlt | extraShift));
}

platform::PcKey letterKey(char letter, std::uint8_t shiftByte) {
    // The three letter rows of the PC keyboard and the scan code each starts at.
    struct Row {
        std::string_view letters;
        int firstScan;
    };
    constexpr Row kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
    for (const Row& row : kRows) {
        const std::size_t at = row.letters.find(letter);
        if (at != std::string_view::npos) {
            return platform::PcKey{std::string(1, letter), static_cast<std::uint8_t>(row.firstScan + static_cast<int>(at)),
                                   shiftByte};
        }
    }
    return platform::PcKey{std::string(1, letter), 0, shiftByte};
}

}  // namespace vantrell::testing
