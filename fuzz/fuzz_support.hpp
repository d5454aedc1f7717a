#pragma once
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.hpp"
#include "model/serial_settings.hpp"

// Shared by the fuzz targets: how a broken invariant is reported, and a
// private working directory for the readers that open files by bare names.
namespace vantrell::fuzzing {

// Prints what broke (with the bytes involved, escaped) and aborts, which
// libFuzzer reports as a crash and saves the input for.
[[noreturn]] void fail(std::string_view what, std::string_view bytes = {});

inline void check(bool holds, std::string_view what, std::string_view bytes = {}) {
    if (!holds) fail(what, bytes);
}

// Bytes as C escapes, for messages.
std::string escaped(std::string_view bytes);

// Runs `body`; a RunTimeError is an expected way out and gives its number
// (0 when the body returned). Every other exception is a fault.
template <class Body>
int runExpectingRunTimeErrors(Body&& body) {
    try {
        body();
    } catch (const model::RunTimeError& error) {
        return error.number;
    } catch (const model::ProcessExit& exit) {
        fail("unexpected ProcessExit with status " + std::to_string(exit.status));
    } catch (const std::exception& error) {
        fail(std::string("unexpected exception: ") + error.what());
    } catch (...) {
        fail("unexpected exception of an unknown type");
    }
    return 0;
}

// Checks what a serial open text, or a line a board hands over, may give:
// the ranges the port code relies on.
void checkSettingsInRange(const model::SerialSettings& settings);

// A directory of this process's own under /tmp, removed at exit. While an
// Inside object lives, it is the working directory and starts empty; the
// previous one comes back afterwards, so libFuzzer's relative paths (inputs,
// crash files) keep meaning what they meant.
class PrivateDirectory {
public:
    class Inside {
    public:
        Inside();
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        std::filesystem::path previous_;
    };

    static const std::string& path();
};

// Writes `bytes` to `name` in the working directory (failures ignored: the
// reader then meets the missing file, which is a case worth running too).
void writeFile(const std::string& name, std::string_view bytes);

// The lines of a DOS text as the rules read them, written the simplest way:
// up to the first Ctrl-Z, a line ends at CR (taking an LF right after it), or
// at LF; NULs vanish; a rest without a line end is a last line, even when
// only NULs.
std::vector<std::string> linesByTheDosRules(const std::string& bytes);

}  // namespace vantrell::fuzzing
