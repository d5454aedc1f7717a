// The DOS line reader over arbitrary bytes: every line comes out clean, the
// lines are exactly what a plain reading of the rules gives, wherever the
// reader's window ends, and reading past the end is error 62.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "model/dos_lines.hpp"
#include "support/memory_bytes.hpp"

namespace {

using vantrell::fuzzing::check;
using vantrell::fuzzing::fail;

const std::string kLineEndsAndNul("\r\n\0", 3);

void checkReader(const std::string& bytes, const std::vector<std::string>& expected, std::size_t window) {
    const std::size_t size = bytes.size();
    vantrell::model::DosLineReader reader(std::make_unique<vantrell::testing::MemoryBytes>(bytes), window);

    std::size_t count = 0;
    while (!reader.atEnd()) {
        // Every readLine moves on by at least one byte, so more lines than
        // bytes means the loop would never end.
        check(count <= size, "atEnd never became true");
        std::string line;
        try {
            line = reader.readLine();
        } catch (const vantrell::model::RunTimeError& error) {
            fail("readLine failed before atEnd with error " + std::to_string(error.number), bytes);
        }
        check(line.find_first_of(kLineEndsAndNul) == std::string::npos, "a line holds CR, LF or NUL", line);
        if (count >= expected.size() || line != expected[count]) {
            fail("line " + std::to_string(count + 1) + " differs with a window of " + std::to_string(window), line);
        }
        ++count;
    }
    check(count == expected.size(), "fewer lines than the rules give", bytes);

    int number = 0;
    try {
        reader.readLine();
        fail("readLine at the end returned a line", bytes);
    } catch (const vantrell::model::RunTimeError& error) {
        number = error.number;
    }
    check(number == 62, "readLine at the end is not error 62");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> expected = vantrell::fuzzing::linesByTheDosRules(bytes);
    for (std::size_t window : {std::size_t{1}, std::size_t{3}, vantrell::model::DosLineReader::kWindowBytes}) {
        checkReader(bytes, expected, window);
    }
    return 0;
}
