#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace vantrell::model {

inline constexpr char kDosEndOfFile = '\x1a';  // Ctrl-Z

// Where a DosLineReader's bytes come from, a window at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `most` further bytes into `into`; 0 at the end.
    virtual std::size_t read(char* into, std::size_t most) = 0;
};

// Splits bytes into lines by the DOS rules: a line ends at CR (an LF right
// after it belongs to the line end) or at a lone LF; NUL bytes are dropped; a
// Ctrl-Z byte ends the text; a last line without a line end still counts.
// The bytes pass through a window of a fixed size, so a huge text costs no
// more memory than the window and the lines taken from it; a line longer than
// the window still comes out whole.
class DosLineReader {
public:
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    DosLineReader(std::unique_ptr<ByteSource> source, std::size_t windowBytes);

    // True when no character is left (a Ctrl-Z counts as the end).
    bool atEnd();

    // The next line without its line end; RunTimeError{kInputPastEnd} when none is left.
    std::string readLine();
    // The same into `line`, whose storage is reused: a caller that shows
    // line after line allocates nothing per line.
    void readLine(std::string& line);

private:
    // Reads the next window once the current one is used up; false when the
    // source has no more bytes.
    bool refill();

    // Where the next byte `c` at or after `from` lies in the window (filled_
    // when nowhere). Each answer is kept until `from` passes it, so every
    // byte of a window is scanned once for each kind of stop.
    struct NextStop {
        char c;
        std::size_t at;
    };
    std::size_t next(NextStop& stop, std::size_t from) const;

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<char[]> window_;
    std::size_t windowBytes_;
    std::size_t pos_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    NextStop cr_{'\r', kUnknown}, lf_{'\n', kUnknown}, eof_{kDosEndOfFile, kUnknown}, nul_{'\0', kUnknown};
};

}  // namespace vantrell::model
