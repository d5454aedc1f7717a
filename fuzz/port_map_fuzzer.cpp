// vantrell.ports texts: refused with a PortMapError that names the line, or
// a map whose every target is usable; ports the text never names keep their
// default device.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "model/port_map.hpp"
#include "support/port_map_text.hpp"

using vantrell::fuzzing::check;
using vantrell::fuzzing::fail;
namespace model = vantrell::model;

// A parse that throws ends the run in the handlers below; past them the map counts as accepted,
// and its ports, its optional targets and its flag are checked against the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    model::PortMap map;
    try {
        map = vantrell::testing::parsePortMap(text);
    } catch (const model::PortMapError& error) {
        const std::string_view message = error.what();
        // The prefix is exactly 20 characters with its closing blank. A shorter message yields a
        // shorter view and fails the comparison instead of throwing; what follows the prefix is
        // not compared.
        check(message.substr(0, 20) == "vantrell.ports line ", "the message names no line", message);
        return 0;
    } catch (const std::exception& error) {
        fail(std::string("unexpected exception: ") + error.what(), text);
    } catch (...) {
        fail("unexpected exception of an unknown type", text);
    }

    const auto checkTarget = [](const model::PortTarget& target) {
        if (target.kind != model::LineKind::Device) {
            check(target.device.empty(), "a stdio target with a device", target.device);
        } else {
            const std::string_view device = target.device;
            // Emptiness is tested first, because front() on an empty view is undefined.
            check(!device.empty() && device.front() == '/', "a device path that is not absolute", device);
            check(device.find('\n') == std::string_view::npos, "a device path holding a line feed", device);
            constexpr std::string_view kBlanks = " \t\r";
            // Only the last character counts: "/dev/my tty" passes, "/dev/tty " does not.
            check(kBlanks.find(device.back()) == std::string_view::npos, "a device path with a blank at its end",
                  device);
        }
    };
    const model::PortMap defaults = model::defaultPortMap();
    for (int n = 1; n <= 4; ++n) {
        const model::PortTarget& target = map.forPort(n);
        checkTarget(target);
        const std::string name = "COM" + std::to_string(n);
        // The search is coarse on purpose of being one-sided: any mention, even the COM1 inside
        // COM10, skips the comparison, so only a port whose name occurs nowhere must equal its
        // default. It is case-sensitive too.
        if (text.find(name) == std::string_view::npos) {
            check(target == defaults.forPort(n), name + " changed without being named", text);
        }
    }
    // An absent optional target is valid, so its contents are checked only when it is there.
    if (map.door32) checkTarget(*map.door32);
    if (text.find("DOOR32") == std::string_view::npos) check(!map.door32, "a DOOR32 line without its name", text);
    if (map.local) checkTarget(*map.local);
    if (text.find("COM0") == std::string_view::npos) check(!map.local, "a COM0 line without its name", text);
    if (text.find("UTF-8") == std::string_view::npos) check(!map.utf8Caller, "UTF-8 without its name", text);
    return 0;
}
