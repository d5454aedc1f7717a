/*
 * Keeps the wording for each run-time error number in one constant table and builds the lines that
 * go to people and logs. The lookups share one search of that table and return views of its string
 * literals, so their results stay valid for the whole run and nobody has to free them. The
 * functions that build text return strings of their own and share one way of escaping bytes. No
 * state changes here, so calls may come in any order.
 */
#include "model/errors.hpp"

#include <cstdio>

namespace vantrell::model {

namespace {

// An empty field means that the number has no such text. The lookups pass it on as it is, so a
// caller sees the same "" for a known number without a text as for an unknown number.
struct ErrorTexts {
    ErrorNumber number;
    std::string_view text;         // the run-time error's own text
    std::string_view trapMessage;  // what the error trap shows, when it shows one
    std::string_view shortText;    // the port map loader's words for it, when it has them
    std::string_view likelyCause;  // its usual cause and remedy, for the cause log
};

// Rows are filled by position: text, trapMessage, shortText, likelyCause. Two strings in the wrong
// order would still compile. Each number needs a single row, since the search stops at the first
// match; the order of the rows does not matter to it.
constexpr ErrorTexts kErrorTexts[] = {
    {kIllegalFunctionCall, "Illegal function call", "", "",
     "a speed, data bits or stop bits the line cannot be set to: check the speed and format the board writes in the "
     "drop file"},
    {kOutOfMemory, "Out of memory", "", "", "memory or processes ran out: raise the door's ulimit -v or ulimit -u"},
    {kDeviceTimeout, "Device timeout", "", "",
     "CTS, DSR or DCD stayed off for 1 s while the line opened: check the modem and its cable, or have the board write "
     "the format as 8 or 7"},
    {kBadFileNumber, "Bad file name or number", "", "",
     "a file or line the door was not given: give the board's door command the path of van20.cfg, and run vantrell "
     "SETUP again if its line 4 is empty"},
    {kFileNotFound, "File not found", "File not found", "",
     "a file the door needs is missing: start the door in its node directory, and check line 4 of van20.cfg against "
     "where the board writes its drop file"},
    {kDeviceIoError, "Device I/O error", "Comm Port I/O Error", "",
     "the line reported a parity, framing or overrun error or a break: check the speed and format the board writes, "
     "and the cable"},
    {kFileAlreadyExists, "File already exists", "", "", "a file of that name is in the way: remove it"},
    {kDiskFull, "Disk full", "", "",
     "the disk is full or a file size limit was reached: free space in the node directory's file system"},
    {kInputPastEnd, "Input past end of file", "", "",
     "the file ends too early: van20.cfg needs six lines, COM3.DEF and COM4.DEF two; run vantrell SETUP again, or "
     "complete the file"},
    {kBadFileName, "Bad file name", "Bad file name specified", "bad file name",
     "a name, port, speed or text the door does not take: correct it in the file or setting named"},
    {kTooManyFiles, "Too many files", "", "", "too few file descriptors were left: raise the board's ulimit -n"},
    {kDeviceUnavailable, "Device unavailable", "", "",
     "the device is missing, not a terminal or held by another program: check the path in vantrell.ports and that the "
     "device is there"},
    {kBufferOverflow, "Communication-buffer overflow", "", "",
     "the serial port lost input: lower the speed or use hardware flow control"},
    {kPermissionDenied, "Permission denied", "Permission denied", "permission denied",
     "the door's user may not open or write it: give that user access, by the dialout group for a serial device or by "
     "owning the node directory"},
    {kDiskNotReady, "Disk not ready", "", "", "the file system is not ready: check that it is mounted"},
    {kRenameAcrossDisks, "Rename across disks", "", "",
     "a rename across file systems: keep the file on the node directory's file system"},
    {kPathFileAccessError, "Path/File access error", "", "not a readable file",
     "no regular file of a user the door trusts is in that place: put a regular file of the door's user there"},
    {kPathNotFound, "Path not found", "", "", "a directory of the path is missing: create it, or correct the path"},
};

// Takes a plain int, so a number outside ErrorNumber can be asked for too; it gives a null
// pointer, which each caller turns into its own fallback.
const ErrorTexts* textsOf(int number) {
    for (const ErrorTexts& entry : kErrorTexts) {
        if (entry.number == number) return &entry;
    }
    return nullptr;
}

// The parameter is unsigned so that both halves index kHex within 0 to 15; a negative char would
// not. Byte 0x1b gives 1 and 0xb, written as \x1b.
void appendEscaped(std::string& into, unsigned char byte) {
    constexpr std::string_view kHex = "0123456789abcdef";
    into += "\\x";
    into += kHex[byte >> 4];
    into += kHex[byte & 0xf];
}

}  // namespace

std::string_view errorText(int number) {
    const ErrorTexts* entry = textsOf(number);
    // The only lookup with a fallback that is not empty, so a report has words between its
    // brackets even for an unknown number.
    return entry ? entry->text : "Unprintable error";
}

std::string_view trapMessage(int number) {
    const ErrorTexts* entry = textsOf(number);
    return entry ? entry->trapMessage : "";
}

std::string_view shortText(int number) {
    const ErrorTexts* entry = textsOf(number);
    return entry ? entry->shortText : "";
}

std::string errorReport(const RunTimeError& error) {
    std::string line =
        "vantrell: error " + std::to_string(error.number) + " (" + std::string(errorText(error.number)) + ")";
    // Without a subject the line ends at the closing bracket, with no dangling colon.
    if (error.subject.empty()) return line;
    line += ": ";
    for (char c : error.subject) {
        const auto byte = static_cast<unsigned char>(c);
        // CR and LF are tested before the other control bytes, which would otherwise catch them
        // and show them as \x0d and \x0a. Each becomes one blank, so a CRLF gives two.
        if (c == '\r' || c == '\n') {
            line += ' ';
        } else if (byte < 0x20 || byte == 0x7f) {
            appendEscaped(line, byte);
        } else {
            // Bytes from 0x80 up pass unchanged, so a path in UTF-8 keeps its characters, while
            // quotedFileText escapes them.
            line += c;
        }
    }
    return line;
}

std::string quotedFileText(std::string_view text) {
    constexpr std::string_view kCut = "...";
    std::string quoted;
    // Where the text is cut when it does not fit whole: after the last
    // character that leaves room for the mark of the cut.
    std::size_t cutAt = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is doubled so that a \x1b typed in the file as four characters can be told
        // from an escaped ESC byte.
        if (byte == '\\') {
            quoted += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            appendEscaped(quoted, byte);
        } else {
            quoted += c;
        }
        // cutAt moves only after a whole character or escape was added, so the cut never splits a
        // \xHH. With room for 80 and a mark of 3, it stops at 77 or below. For 76 letters, an ESC
        // byte and one more letter, the size goes 76, 80, 81 while cutAt stays 76, and the result
        // is 76 characters and the mark, 79 in all.
        if (quoted.size() <= kMostQuotedCharacters - kCut.size()) cutAt = quoted.size();
        // Tested after each byte, so a huge text is read only until the limit is passed. A text of
        // exactly 80 characters comes back whole, without the mark.
        if (quoted.size() > kMostQuotedCharacters) {
            quoted.resize(cutAt);
            return quoted + std::string(kCut);
        }
    }
    return quoted;
}

std::string_view likelyCause(int number) {
    const ErrorTexts* entry = textsOf(number);
    return entry ? entry->likelyCause : "";
}

std::string causeLogStamp(int month, int day, int year, int hour, int minute, int second) {
    char stamp[64];
    // The widths pad with zeros: 3, 7, 1994, 9, 5, 2 gives "03-07-1994 at 09:05:02 ", 23
    // characters. The blank at the end lets the message follow directly.
    std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d at %02d:%02d:%02d ", month, day, year, hour, minute, second);
    return stamp;
}

}  // namespace vantrell::model
