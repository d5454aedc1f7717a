#pragma once
#include <string_view>

namespace vantrell::term {

// Writes outText on the local screen and to the caller, with a line end
// unless noNewline is 1, then runs the line checks. Clears outText and noNewline.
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

// Fills the remote colour table.
void buildColourTable();

}  // namespace vantrell::term
