#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrell::platform {

// Reads a text file line by line by the DOS rules: a line ends at CR (an LF
// right after it belongs to the line end) or at a lone LF; NUL bytes are
// dropped; a Ctrl-Z byte (26) ends the file; a last line without a line end
// still counts. The whole file is read when it is opened, so a writer that
// replaces the file by rename is seen either wholly old or wholly new.
class TextFileReader {
public:
    // Opens and reads `path`. Throws RunTimeError: 52 for an empty name, 64
    // for a name with characters a file name may not hold, 53 when the file
    // is missing, 76 when a directory of the path is missing, 70 when it may
    // not be read, 75 for a directory; otherwise the nearest number.
    explicit TextFileReader(const std::string& path);

    static TextFileReader fromBytes(std::string bytes);

    // True when no character is left (a Ctrl-Z counts as the end).
    bool atEnd() const;

    // The next line without its line end; RunTimeError{62} when none is left.
    std::string readLine();

private:
    TextFileReader() = default;
    // Position of the next byte `c` at or after pos_ (end_ when none), kept
    // between lines so that a file using only one of CR and LF is not
    // searched to its end for the other at every line.
    std::size_t next(char c, std::size_t& cached) const;

    std::string bytes_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    mutable std::size_t nextCr_ = 0;
    mutable std::size_t nextLf_ = 0;
    mutable bool searched_ = false;
};

// Appends one line (which carries its own CR LF) to a log file, creating it
// when missing. When the file's last 128 bytes hold a Ctrl-Z, the line is
// written from the first such byte on. The line goes down in one write under
// an exclusive lock, so nodes that share the file never interleave.
// Throws RunTimeError on failure.
void appendLogLine(const std::string& path, std::string_view line);

// Replaces `path` with `contents`: written to a temporary file in the same
// directory, flushed, then renamed over the old file. On failure the old file
// is untouched and RunTimeError is thrown.
void replaceFileAtomically(const std::string& path, std::string_view contents);

}  // namespace vantrell::platform
