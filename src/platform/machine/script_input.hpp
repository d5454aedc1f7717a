#pragma once
// The answers a utility (TEXT, SETUP) reads from standard input when no one
// types them: one line at a time, ended by a signal as by the input's end.
#include <optional>
#include <string>

namespace vantrell::platform {

class ScriptInput {
public:
    // The longest start of a line that is kept: input without line ends
    // cannot take all memory.
    static constexpr std::size_t kMostLineBytes = 64 * 1024;

    explicit ScriptInput(int fd = 0) : fd_(fd) {}

    // The next line without its CR LF or LF; the last one even unended;
    // nothing at the end of the input or once a termination signal waits.
    std::optional<std::string> readLine();

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace vantrell::platform
