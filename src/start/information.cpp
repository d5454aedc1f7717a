/*
 * Sorts a command line into a request for printed text or an ordinary run, and supplies the text
 * for the former. The value informationAskedFor returns is what informationText takes to choose
 * between the usage, the version line and nothing. Both work from their arguments and constants
 * alone, keeping no state between calls, so they can run before any door state is set up.
 */
#include "start/information.hpp"

#include <string_view>

namespace vantrell::start {

namespace {

// The pieces are joined with nothing between them, so each line has to carry its own \n; one left
// out would run two lines together.
constexpr std::string_view kUsage =
    "Usage: vantrell van20.cfg     a caller's run: the board starts it with the path\n"
    "                              of the door's configuration file\n"
    "       vantrell LOCAL         a run on this terminal only, without a caller\n"
    "       vantrell TEXT          write the announcement, vantrell.txt\n"
    "       vantrell SETUP         answer the configuration questions into van20.cfg\n"
    "                              (read line by line from standard input when it is\n"
    "                              not a terminal)\n"
    "       vantrell CONSOLE [dir] watch the door running in dir (default: here) and\n"
    "                              use its hot keys; Ctrl-] leaves it\n"
    "       vantrell WEB [--listen ADDR:PORT] DIR...\n"
    "                              every node's screen on one web page; with --url,\n"
    "                              the page's address and key, to your terminal only\n"
    "       vantrell --help | -h, --version | -V\n"
    "\n"
    "Files, in the current directory (the board starts the door in the node's\n"
    "directory):\n"
    "  van20.cfg        the configuration SETUP writes; its fourth line is the path\n"
    "                   of the board's caller-information file, CALLINFO.BBS\n"
    "                   (WILDCAT! 2.x) or DOOR.SYS (WILDCAT! 3.x), or a DOOR32.SYS\n"
    "                   naming a board's socket, serial line or standard I/O\n"
    "  vantrell.txt     the announcement shown to the caller, in code page 437 or\n"
    "                   UTF-8\n"
    "  vantrell.ports   where COM1 to COM4 go, one line each, for example\n"
    "                   COM1=/dev/ttyUSB0, COM2=/dev/pts/7 or COM3=stdio (the\n"
    "                   board's standard input and output); without it COM1 to\n"
    "                   COM4 are /dev/ttyS0 to /dev/ttyS3; telnet is a raw telnet\n"
    "                   connection on standard input and output, socket the\n"
    "                   caller's bytes as they come (the DOOR32.SYS socket, else\n"
    "                   standard input and output); DOOR32= names the line of a\n"
    "                   DOOR32.SYS run, COM0= that of a run the drop file marks\n"
    "                   local (COM0=stdio); CHARSET=UTF-8 talks UTF-8 to a caller\n"
    "                   the door reaches directly (never a board's stdio door)\n"
    "  COM3.DEF         the UART addresses of COM3 (COM4.DEF: of COM4)\n"
    "  vantrell.err     one line appended for each failed door run\n"
    "  vantrell.why     the cause and remedy of each failure, as standard error\n"
    "                   tells them\n"
    "  vantrell.sock    while a door runs, where vantrell CONSOLE attaches (only\n"
    "                   the door's own user and root may)\n"
    "\n"
    "The manual page vantrell(1) tells the rest: keys, exit statuses, error numbers.\n";

}  // namespace

Information informationAskedFor(int argc, const char* const* argv) {
    // The exact words count only as the sole argument: `vantrell --help` gives Help, but `vantrell
    // --help LOCAL` has argc 3, skips this block and ends as Misuse in the loop below.
    if (argc == 2) {
        // As a string_view the word is compared by its characters; == on the bare pointers would
        // compare addresses.
        const std::string_view word = argv[1];
        if (word == "--help" || word == "-h") return Information::Help;
        if (word == "--version" || word == "-V") return Information::Version;
    }
    // Starting at 1 leaves out the program name, and with no arguments the loop does not run,
    // which gives None.
    for (int i = 1; i < argc; ++i) {
        // An empty argument is harmless here: its first character is the terminating null, not
        // '-'. A lone "-" is Misuse.
        if (argv[i][0] == '-') return Information::Misuse;
    }
    return Information::None;
}

std::string informationText(Information what) {
    switch (what) {
        case Information::Help:
        case Information::Misuse: return std::string(kUsage);
        // The version is joined to its neighbours at compile time, so VANTRELL_VERSION must expand
        // to a string literal.
        case Information::Version: return "vantrell (Vantrell Door) " VANTRELL_VERSION "\n";
        case Information::None: break;
    }
    // Reached for None, which has no text: the result is an empty string.
    return {};
}

}  // namespace vantrell::start
