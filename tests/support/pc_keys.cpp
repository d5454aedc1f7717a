/*
 * Builds the key values a test feeds to the door. The named extended keys go through one builder
 * that forms the zero byte and code, while letters take their scan code from their place in a
 * keyboard row.
 */
#include "support/pc_keys.hpp"

#include <string>
#include <string_view>

namespace vantrell::testing {

namespace scan = model::scan;
namespace shift = model::shift;

model::PcKey extendedKey(std::uint8_t scanCode, std::uint8_t shiftByte, std::uint8_t ownCode) {
    const std::uint8_t code = ownCode != 0 ? ownCode : scanCode;
    // The braces make a string of two characters, zero byte included. An own code changes only the
    // second character; the scan code field keeps the physical key.
    return model::PcKey{std::string{'\0', static_cast<char>(code)}, scanCode, shiftByte};
}

model::PcKey functionKey(int n, std::uint8_t shiftByte) {
    // Relies on F1 to F10 having consecutive scan codes: n = 3 gives kF1 + 2.
    return extendedKey(static_cast<std::uint8_t>(scan::kF1 + n - 1), shiftByte);
}

model::PcKey greyUp(std::uint8_t extraShift) {
    return extendedKey(scan::kUp, static_cast<std::uint8_t>(shift::kExtended | extraShift));
}

model::PcKey greyDown(std::uint8_t extraShift) {
    return extendedKey(scan::kDown, static_cast<std::uint8_t>(shift::kExtended | extraShift));
}

model::PcKey altD(std::uint8_t extraShift) {
    return extendedKey(scan::kD, static_cast<std::uint8_t>(shift::kAlt | extraShift));
}

model::PcKey letterKey(char letter, std::uint8_t shiftByte) {
    // The three letter rows of the PC keyboard and the scan code each starts at.
    struct Row {
        std::string_view letters;
        int firstScan;
    };
    constexpr Row kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
    for (const Row& row : kRows) {
        const std::size_t at = row.letters.find(letter);
        if (at != std::string_view::npos) {
            // For s, the second row gives 30 + 1 = 31.
            return model::PcKey{std::string(1, letter), static_cast<std::uint8_t>(row.firstScan + static_cast<int>(at)),
                                shiftByte};
        }
    }
    // A character in none of the rows, capitals included, gets scan code 0.
    return model::PcKey{std::string(1, letter), 0, shiftByte};
}

}  // namespace vantrell::testing
