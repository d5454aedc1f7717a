/*
 * Loads golden files by name, drops their comment lines, turns backslash escapes into bytes and
 * joins the lines without a separator, so a line break in a golden file adds no byte. The longer
 * caller sequences are put together from such pieces, one of them a template filled in per
 * announcement line. A file that cannot be read or decoded throws std::runtime_error. Pieces held
 * in function statics are read once per process.
 */
#include "support/expected_bytes.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrell::testing {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error(std::string("golden file: bad hex digit ") + c);
}

// One line of a golden file with its escapes turned into bytes.
std::string decodedLine(const std::string& line) {
    std::string bytes;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            bytes += line[i];
            continue;
        }
        // Steps onto the escape letter; a backslash with nothing after it has none to step onto.
        if (++i == line.size()) throw std::runtime_error("golden file: a line ends in a backslash");
        switch (line[i]) {
            case 'e': bytes += '\x1b'; break;
            case 'r': bytes += '\r'; break;
            case 'n': bytes += '\n'; break;
            case 'f': bytes += '\f'; break;
            case 'b': bytes += '\b'; break;
            case '\\': bytes += '\\'; break;
            case 'x':
                // i stands on the x and both digits must exist. For \x1b alone, i is 1 and the
                // size 4, so 3 is still inside; the digits give 1 * 16 + 11 = 27.
                if (i + 2 >= line.size()) throw std::runtime_error("golden file: short \\x");
                bytes += static_cast<char>(hexDigit(line[i + 1]) * 16 + hexDigit(line[i + 2]));
                i += 2;
                break;
            default: throw std::runtime_error(std::string("golden file: unknown escape \\") + line[i]);
        }
    }
    return bytes;
}

// The decoded lines of a golden file, comments left out.
std::vector<std::string> goldenLines(const std::string& name) {
    const std::string path = std::string(VANTRELL_GOLDEN_DIR) + "/" + name + ".bytes";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Tested before decoding, so a line that must begin with # can be written with \x23. A
        // blank line is kept as an empty entry.
        if (line.rfind('#', 0) != 0) lines.push_back(decodedLine(line));
    }
    return lines;
}

std::string filledIn(std::string text, const std::string& name, const std::string& value) {
    const std::string placeholder = "{" + name + "}";
    const std::size_t at = text.find(placeholder);
    // Only the first placeholder is replaced; a template without one throws instead of silently
    // losing the value.
    if (at == std::string::npos) throw std::runtime_error("golden file: no " + placeholder);
    return text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string goldenBytes(const std::string& name) {
    std::string bytes;
    for (const std::string& line : goldenLines(name)) bytes += line;
    return bytes;
}

std::string colour(int n) {
    static const std::vector<std::string> colours = goldenLines("colours");
    // The index counts the lines that are not comments, from 0. A negative n becomes a huge index,
    // so at() throws for it as for one past the end.
    return colours.at(static_cast<std::size_t>(n));
}

std::string callerOpening(const std::vector<std::string>& announcement) {
    static const std::string title = goldenBytes("title");
    static const std::string lineTemplate = goldenBytes("announcement-line");
    static const std::string prompt = goldenBytes("enter-prompt");
    std::string bytes = title;
    for (const std::string& line : announcement) bytes += filledIn(lineTemplate, "line", line);
    return bytes + prompt;
}

std::string callerClosing() { return goldenBytes("closing"); }

std::string callerMissingAnnouncement() {
    return goldenBytes("title") + goldenBytes("missing-announcement") + goldenBytes("return-banner");
}

}  // namespace vantrell::testing
