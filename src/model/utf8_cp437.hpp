#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/dos_lines.hpp"

namespace vantrell::model {

// Tells whether a text is well-formed UTF-8, fed a piece at a time: no
// overlong form, no surrogate, nothing past U+10FFFF, no sequence cut off.
// The text ends at its first Ctrl-Z, as a DOS text does.
class Utf8Check {
public:
    // Takes the next bytes; true once the answer can no longer change (a
    // Ctrl-Z or a malformed sequence was met), so the rest need not be read.
    bool feed(std::string_view bytes);
    // True when everything fed up to the text's end is UTF-8.
    bool wellFormed() const { return !malformed_ && owed_ == 0; }

private:
    bool decided_ = false;
    bool malformed_ = false;
    int owed_ = 0;  // continuation bytes still to come
    // The range the next continuation byte must lie in: narrower after the
    // lead bytes that would otherwise allow an overlong form or a surrogate.
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

// True when a byte of `bytes` is above 127.
bool holdsNonAscii(std::string_view bytes);

// How many continuation bytes follow a UTF-8 lead byte (0 for one that
// cannot lead a sequence), and the range of the first of them: narrower after
// the leads that would otherwise allow an overlong form, a surrogate or a
// character past U+10FFFF.
struct Utf8Lead {
    int continuations;
    unsigned char low;
    unsigned char high;
};
Utf8Lead utf8LeadOf(unsigned char c);

// Appends the UTF-8 form of `c`.
void appendUtf8(std::string& out, char32_t c);

// A line of UTF-8 turned into code page 437 in place (it only gets shorter):
// ASCII stays as it is; any other character becomes its byte of the code
// page's upper half (box drawing, accented letters, blocks, guillemets) or
// '?' when it has none there. The PC's symbols for bytes 0..31 and 127 (the
// smileys, notes, arrows) are '?' too: those bytes are control codes on the
// caller's terminal, and one of them (ESC, FF, CR) would act there. A
// malformed sequence is '?' as well.
void utf8ToCp437(std::string& line);

// The lines of a text written in either code page 437 or UTF-8, by the DOS
// line rules (see DosLineReader). A text that is well-formed UTF-8 up to its
// Ctrl-Z and holds a character beyond ASCII comes out in code page 437, a
// byte-order mark at its start dropped; any other text comes out exactly as
// its bytes are.
//
// Lines of plain ASCII read the same either way, so nothing is decided until
// the first line with a byte above 127: then `fromStart` gives the same bytes
// again from the start and they are checked through a window of the same
// size. Memory stays that of two windows and the line, whatever the size of
// the text, and a text of plain ASCII is read once.
class Cp437OrUtf8Lines {
public:
    using FromStart = std::function<std::unique_ptr<ByteSource>()>;

    Cp437OrUtf8Lines(std::unique_ptr<ByteSource> source, FromStart fromStart, std::size_t windowBytes);

    // True when no character is left (a Ctrl-Z counts as the end).
    bool atEnd() { return lines_.atEnd(); }

    // The next line without its line end, into `line`, whose storage is
    // reused; RunTimeError{kInputPastEnd} when none is left.
    void readLine(std::string& line);

    // The next piece of a line, as DosLineReader::readPiece gives it, in code
    // page 437: a character cut at the piece's end comes whole at the start
    // of the next piece. True when the line ends with this piece. The piece
    // is a view valid until the next call: one that needs no conversion is
    // the line reader's own bytes, not a copy.
    bool readPiece(std::string_view& piece);
    // The next lines that need neither dropping nor converting, as
    // DosLineReader::takeWholeLines takes them (a line holding a byte of
    // `leftBytes` left for readPiece); how many.
    std::size_t takeWholeLines(std::span<WholeLine> lines, std::size_t extra, std::size_t budget,
                               std::string_view leftBytes = {});

private:
    enum class Coding { Undecided, Cp437, Utf8 };
    // readPiece's work on a piece that may need converting, in `piece`.
    void convertPiece(std::string& piece, bool lineEnds);
    Coding decide();
    // The decision and the conversion of readLine, for a piece that starts
    // the text or not.
    void convert(std::string& text, bool startOfText);

    DosLineReader lines_;
    FromStart fromStart_;
    std::size_t windowBytes_;
    Coding coding_ = Coding::Undecided;
    bool firstLine_ = true;
    bool startOfText_ = true;  // nothing of the text taken yet, for readPiece
    std::string cut_;          // the first bytes of a character the last piece cut
    std::string converted_;    // the last piece, when it needed converting
};

}  // namespace vantrell::model
