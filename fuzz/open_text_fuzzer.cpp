// Serial open texts: a text is either refused with error 64 or gives
// settings the port code can use as they are.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/open_text.hpp"

using vantrell::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vantrell::platform::SerialSettings settings;
    bool accepted = false;
    const int error = vantrell::fuzzing::runExpectingRunTimeErrors([&] {
        settings = vantrell::platform::parseOpenText(text);
        accepted = true;
    });
    if (!accepted) {
        check(error == 64, "a refused open text is not error 64", text);
        return 0;
    }
    check(text.size() >= 5 && text.substr(0, 3) == "COM" && text[4] == ':', "accepted without COMn:", text);
    check(settings.port == text[3] - '0', "port is not the digit after COM", text);
    vantrell::fuzzing::checkSettingsInRange(settings);
    return 0;
}
