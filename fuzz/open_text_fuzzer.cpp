// Serial open texts: a text is either refused with error 64 or gives
// settings the port code can use as they are, with the speed, parity and data
// bits that the text wrote.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "model/open_text.hpp"

using vantrell::fuzzing::check;

namespace {

std::string_view trimmed(std::string_view field) {
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return field.substr(first, field.find_last_not_of(' ') - first + 1);
}

bool isOption(std::string_view field) {
    return field.size() >= 2 && field[0] >= 'A' && field[0] <= 'Z' && field[1] >= 'A' && field[1] <= 'Z';
}

// The leading fields as written must be what the settings hold: a speed of
// digits only, with its value; a parity letter; a data bit digit.
void checkLeadingFields(std::string_view text, const vantrell::model::SerialSettings& settings) {
    std::string_view rest = text.substr(5);
    for (int index = 0; index < 3; ++index) {
        const std::size_t comma = rest.find(',');
        const std::string_view field = trimmed(rest.substr(0, comma));
        if (isOption(field)) return;
        if (!field.empty()) {
            if (index == 0) {
                long value = 0;
                for (char c : field) {
                    check(c >= '0' && c <= '9', "a speed with a character other than a digit", text);
                    value = value * 10 + (c - '0');
                    check(value <= 921600, "a speed larger than 921600", text);
                }
                check(value == settings.speed, "speed is not the one written", text);
            } else if (index == 1) {
                check(field.size() == 1 && field[0] == settings.parity, "parity is not the one written", text);
            } else {
                check(field.size() == 1 && field[0] - '0' == settings.dataBits, "data bits are not the ones written",
                      text);
            }
        }
        if (comma == std::string_view::npos) return;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vantrell::model::SerialSettings settings;
    bool accepted = false;
    const int error = vantrell::fuzzing::runExpectingRunTimeErrors([&] {
        settings = vantrell::model::parseOpenText(text);
        accepted = true;
    });
    if (!accepted) {
        check(error == 64, "a refused open text is not error 64", text);
        return 0;
    }
    check(text.size() >= 5 && text.substr(0, 3) == "COM" && text[4] == ':', "accepted without COMn:", text);
    check(settings.port == text[3] - '0', "port is not the digit after COM", text);
    vantrell::fuzzing::checkSettingsInRange(settings);
    checkLeadingFields(text, settings);
    return 0;
}
