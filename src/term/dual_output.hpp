#pragma once
#include <functional>
#include <span>
#include <string_view>

#include "model/whole_line.hpp"

namespace vantrell::term {

// Writes outText on the local screen and to the caller, with a line end
// unless noNewline is kStayOnLine, then runs the line checks. Clears outText and noNewline.
void writeOut();

// The checks writeOut runs after each line: the call clock's time limit and
// warnings, which supervise/ hands in when the clock starts. They write
// through writeOut themselves, so this folder does not call them by name.
void checkEachLineWith(void (*checks)());

// Writes outText in PC colour n (1..15) on both sides, without a line end
// and without time checks. Clears outText.
void writeInColour(int n);

// The second half of writeInColour.
void emitPending();

// A whole line in PC colour n: what outText = text, writeInColour(n) and
// writeOut() with outText empty give both sides, in one step with one look
// at the line when the line can take it all at once (a text shown line by
// line costs a copy to each side and no more), else by those three.
void writeLineInColour(std::string_view text, int n);

// Takes lines whole into the span, as many as fit `budget` bytes counting
// `extra` bytes beside each; how many (0: the next line must come another way).
using TakeWholeLines = std::function<std::size_t(std::span<model::WholeLine>, std::size_t extra, std::size_t budget)>;

// Lines from `take`, each shown as writeLineInColour shows it, as many as the
// line's send buffer takes at once, in one step: one look at the line before
// and after them, the checks once. False, with no line taken, when they
// cannot go so (a piece pending, a line with modem lines, CTS or the carrier
// down, the buffer full, no whole line to take).
bool writeLinesInColour(int n, const TakeWholeLines& take);

// Fills the remote colour table.
void buildColourTable();

}  // namespace vantrell::term
