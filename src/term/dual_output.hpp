#pragma once
#include <functional>
#include <span>
#include <string_view>

#include "model/whole_line.hpp"

namespace vantrell::term {

// How a write ends.
enum class Ending {
    // Stays on the line: a piece of one. The carrier is checked before it;
    // the line checks do not run.
    kPiece,
    // Ends the line, unless the echo of a typed key left the record's
    // noNewline set: then this once the line stays open. The carrier is
    // checked after it, then the line checks run.
    kLine,
    // As kLine, without the line end.
    kOpenLine,
};

// The colour a write leaves as it is.
inline constexpr int kSameColour = 0;

// The door's output: `text` on the local screen and to the caller, first in
// PC colour `colour` (1..15) on both sides unless kSameColour, ended as
// `ending` says. Every remote piece waits for clear-to-send. A coloured
// line is its piece in the colour, then the line end; when the line takes
// it all at once, it goes in one step with one look at the line.
//
// While it runs the text is the record's outText and a colour still to send
// its remoteColour: a hot key's handler that breaks in sees the text being
// written there (and the F10 handler writes it once more), as the record
// says. Both are cleared once written.
void write(std::string_view text, int colour = kSameColour, Ending ending = Ending::kLine);

// Takes lines whole into the span, as many as fit `budget` bytes counting
// `extra` bytes beside each; how many (0: the next line must come another way).
using TakeWholeLines = std::function<std::size_t(std::span<model::WholeLine>, std::size_t extra, std::size_t budget)>;

// Lines from `take`, each shown as write(line, colour) shows it, as many as
// the line's send buffer takes at once, in one step: one look at the line
// before and after them, the checks once. False, with no line taken, when
// they cannot go so (a piece pending, a line with modem lines, CTS or the
// carrier down, the buffer full, no whole line to take).
bool write(const TakeWholeLines& take, int colour);

// The checks after each line once the call clock runs (and while a send
// waits for a caller who stopped reading). Ends the run with "TIME LIMIT
// EXCEEDED!" once callEnd has passed.
void checkTimeLimit();
// Warns the caller once per whole-minute figure in the last three minutes.
void warnTimeLeft();

// Fills the remote colour table.
void buildColourTable();

}  // namespace vantrell::term
