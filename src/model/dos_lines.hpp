#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/whole_line.hpp"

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
// the window still comes out whole from readLine, or a window at a time from
// readPiece.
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
    // The same with only the line's first `mostBytes` bytes kept: the rest
    // of the line is read past and never stored, so a line of any length
    // costs at most that and the window.
    void readLine(std::string& line, std::size_t mostBytes);

    // The next piece of the current line (or of the next one, once the last
    // piece of a line was taken) into `piece`: at most one window of bytes,
    // so a line of any length costs the window and not its length. True when
    // the line ends with this piece (which may be empty); the pieces of a
    // line put together are what readLine gives. RunTimeError{kInputPastEnd}
    // when a new line is asked for and none is left. The piece is a view of
    // the reader's own bytes, valid until the next call: a piece without NUL
    // bytes is not copied at all.
    bool readPiece(std::string_view& piece);
    // True when the piece read last holds a byte above 127, found as the
    // piece is taken: its reader need not look at a piece of ASCII again.
    bool lastPieceHasHighByte() const { return pieceHasHighByte_; }

    // The next lines, each taken only when it lies whole in the window read
    // now and needs nothing done to it: no NUL byte and no Ctrl-Z in it, its
    // line end in the window (a CR at the window's very end waits for the
    // next window to tell whether an LF follows), and no byte above 127
    // unless `highBytes`. As many as `lines` holds and as fit in `budget`
    // bytes, counting `extra` bytes beside each line's text; how many were
    // taken. Their views stay valid until a call that reads on. The first
    // line that cannot be taken so, or that holds a byte of `leftBytes`, is
    // left for readPiece.
    std::size_t takeWholeLines(std::span<WholeLine> lines, std::size_t extra, std::size_t budget, bool highBytes,
                               std::string_view leftBytes = {});

private:
    // Appends the text up to the line end or the end of the window; true at
    // the line end.
    bool appendPiece(std::string& text);
    // The text up to the line end or the end of the window as a view; true
    // at the line end.
    bool takePiece(std::string_view& piece);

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
    // Where the first byte `c` in [from, to) lies, `to` when none does.
    std::size_t firstIn(char c, std::size_t from, std::size_t to) const;

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<char[]> window_;
    std::size_t windowBytes_;
    std::size_t pos_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
    bool inLine_ = false;  // a piece of the current line was taken, its end not yet
    bool pieceHasHighByte_ = false;
    std::string scratch_;  // a piece with NUL bytes dropped, or cut from a window read again
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    NextStop cr_{'\r', kUnknown}, lf_{'\n', kUnknown}, nul_{'\0', kUnknown};
};

}  // namespace vantrell::model
