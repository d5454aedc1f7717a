#include "platform/screen/terminfo.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "model/errors.hpp"

namespace vantrell::platform {

namespace {

// The plain descriptions tried when $TERM names no usable terminal.
constexpr const char* kFallbackTypes[] = {"ansi", "vt100"};

[[noreturn]] void cannotOpenTerminal() { throw model::RunTimeError{model::kDeviceUnavailable}; }

// What terminfo says of a type: unknown, known but of no use to the
// renderer (it must place the cursor: `dumb`, a printing terminal), or one
// it draws on.
enum class Fit { Unknown, CannotDraw, Draws };

Fit terminalFit(const char* type, int fd) {
    TERMINAL* const previous = cur_term;
    int status = 0;
    errno = 0;
    if (setupterm(type, fd, &status) != OK) {
        // A description that could not be read for want of descriptors is
        // not unknown: saying so would send the sysop after the wrong fault.
        if (outOfDescriptors()) throw model::RunTimeError{model::kTooManyFiles};
        return Fit::Unknown;
    }
    const char* const cursorAddress = tigetstr("cup");
    const bool places = cursorAddress != nullptr && cursorAddress != reinterpret_cast<char*>(-1);
    del_curterm(set_curterm(previous));
    return places ? Fit::Draws : Fit::CannotDraw;
}

}  // namespace

bool outOfDescriptors() {
    if (errno == EMFILE || errno == ENFILE) return true;
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return errno == EMFILE || errno == ENFILE;
    ::close(probe);
    return false;
}

std::string chooseTerminalType(const std::string& asked, int fd, std::string& warning) {
    if (!asked.empty()) {
        if (terminalFit(asked.c_str(), fd) != Fit::Draws) cannotOpenTerminal();
        return asked;
    }
    const char* term = std::getenv("TERM");
    const Fit fit = term != nullptr && *term != '\0' ? terminalFit(term, fd) : Fit::Unknown;
    if (fit == Fit::Draws) return term;
    for (const char* fallback : kFallbackTypes) {
        if (terminalFit(fallback, fd) != Fit::Draws) continue;
        const std::string why = term == nullptr          ? "TERM is not set"
                                : *term == '\0'          ? "TERM is empty"
                                : fit == Fit::CannotDraw ? "TERM=" + std::string(term) + " cannot place the cursor"
                                                         : "TERM=" + std::string(term) + " names no known terminal";
        warning = "vantrell: " + why + "; the local screen was drawn for " + fallback;
        return fallback;
    }
    cannotOpenTerminal();
}

std::optional<std::string> capabilityText(screen* terminal, const char* name) {
    // tputs takes a plain function: this is where it puts what it sends.
    static std::string* target = nullptr;
    char* const text = tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<char*>(-1)) return std::nullopt;
    std::string expanded;
    target = &expanded;
    tputs_sp(terminal, text, 1, [](SCREEN*, int c) {
        target->push_back(static_cast<char>(c));
        return c;
    });
    target = nullptr;
    return expanded;
}

}  // namespace vantrell::platform
