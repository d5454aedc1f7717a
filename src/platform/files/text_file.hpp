#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "model/dos_lines.hpp"
#include "model/utf8_cp437.hpp"

namespace vantrell::platform {

// Reads a text file line by line by the DOS rules: a line ends at CR (an LF
// right after it belongs to the line end) or at a lone LF; NUL bytes are
// dropped; a Ctrl-Z byte (26) ends the file; a last line without a line end
// still counts.
//
// It is for the door's small files (its settings, the ports map, the
// board's drop files): a line keeps its first kLineBytes bytes and the rest
// of it is read past, never stored. The file is read through a window of a
// fixed size as the lines are asked for, so no file, however large or long
// its lines, costs more memory than the window and the lines kept. The
// descriptor stays open for the reader's life: a writer that replaces the
// file by rename meanwhile is not seen, the reader goes on with the old one.
class TextFileReader {
public:
    static constexpr std::size_t kWindowBytes = model::DosLineReader::kWindowBytes;
    static constexpr std::size_t kLineBytes = 4096;

    // Opens `path`, which must lead (links followed) to a regular file. A
    // link is followed only when it belongs to this user or to root, as
    // replaceFileAtomically follows one, whoever owns its directory; any other
    // link is 75 naming it. Throws RunTimeError: 52 for an empty name, 64 for a name with
    // characters a file name may not hold, 53 when the file is missing, 76
    // when a directory of the path is missing, 70 when it may not be read,
    // 75 for a directory, a FIFO, a device or anything else that is not a
    // regular file; otherwise the nearest number.
    explicit TextFileReader(const std::string& path, std::size_t windowBytes = kWindowBytes);

    // Opens a file whose words the door obeys (its settings, the ports map,
    // the register files), as the constructor does; the file opened must
    // also belong to this user or to root and be one others may not write,
    // else it is 75 naming the file, its owner and its mode and how to mend
    // it: whoever could write it could choose the caller's line.
    static TextFileReader settingsFile(const std::string& path);

    TextFileReader(TextFileReader&&) noexcept;
    TextFileReader& operator=(TextFileReader&&) noexcept;
    ~TextFileReader();

    // True when no character is left (a Ctrl-Z counts as the end).
    bool atEnd();

    // The next line without its line end, at most kLineBytes of it;
    // RunTimeError{kInputPastEnd} when none is left.
    std::string readLine();
    // The same into `line`, reusing its storage.
    void readLine(std::string& line);

private:
    TextFileReader(std::unique_ptr<model::ByteSource> bytes, std::size_t windowBytes);

    model::DosLineReader lines_;
};

// A text file read as TextFileReader reads one, for a text that may be written
// in UTF-8: a file that is well-formed UTF-8 and holds characters beyond
// ASCII comes out in code page 437 (see model::Cp437OrUtf8Lines); any other
// comes out as its bytes are. Deciding reads the file a second time from its
// start, on the same descriptor and through a window of the same size.
class Cp437TextFileReader {
public:
    // Opens `path` as TextFileReader does, with the same errors.
    explicit Cp437TextFileReader(const std::string& path, std::size_t windowBytes = TextFileReader::kWindowBytes);

    Cp437TextFileReader(Cp437TextFileReader&&) noexcept;
    Cp437TextFileReader& operator=(Cp437TextFileReader&&) noexcept;
    ~Cp437TextFileReader();

    // True when no character is left (a Ctrl-Z counts as the end).
    bool atEnd();

    // The next line in code page 437 without its line end, into `line`;
    // RunTimeError{kInputPastEnd} when none is left.
    void readLine(std::string& line);

    // The next piece of a line (at most a window of bytes) in code page 437,
    // as a view valid until the next call; true when the line ends with it.
    // See model::Cp437OrUtf8Lines::readPiece.
    bool readPiece(std::string_view& piece);
    // The next lines that need no change (see
    // model::Cp437OrUtf8Lines::takeWholeLines); how many.
    std::size_t takeWholeLines(std::span<model::WholeLine> lines, std::size_t extra, std::size_t budget,
                               std::string_view leftBytes = {}) {
        return lines_.takeWholeLines(lines, extra, budget, leftBytes);
    }

private:
    model::Cp437OrUtf8Lines lines_;
};

// Appends one line (which carries its own CR LF) to a log file, creating it
// when missing. When the file's last 128 bytes hold a Ctrl-Z, the line is
// written from the first such byte on. The line goes down in one write under
// an exclusive lock, so nodes that share the file never interleave; a write
// cut short (a full disk) is cut back to the old length before the lock goes,
// so the log never keeps a torn line, and is reported as error 61. Only a
// regular file is written: a symbolic link, a FIFO or a device in its place
// is RunTimeError{kPathFileAccessError}, and what it leads to is never touched.
// A log that is missing is made with `createMode` (less the umask). Throws
// RunTimeError on failure.
void appendLogLine(const std::string& path, std::string_view line, unsigned createMode = 0644);

// Replaces `path` with `contents`: written to a temporary file in the same
// directory, flushed, then renamed over the old file. When `path` is a
// symbolic link, the file it leads to is replaced and the link stays; a link
// is followed only when it belongs to the user running the program or to
// root, whoever owns its directory (RunTimeError{kPermissionDenied}
// otherwise, and nothing is written). On failure
// the old file is untouched and RunTimeError is thrown. The temporary file is
// locked while it is written; one that a killed writer left (of this name and
// this user, and not locked) is removed by the next replace of the file.
void replaceFileAtomically(const std::string& path, std::string_view contents);

}  // namespace vantrell::platform
