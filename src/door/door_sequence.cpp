#include "door/door_sequence.hpp"

#include <functional>
#include <string>
#include <string_view>

#include "model/colour_codes.hpp"
#include "model/errors.hpp"
#include "model/pc_colours.hpp"
#include "platform/files/text_file.hpp"
#include "runtime/steps.hpp"
#include "state/door_state.hpp"
#include "state/exit.hpp"
#include "term/dual_output.hpp"
#include "term/line_input.hpp"
#include "term/status_bar.hpp"

namespace vantrell::door {

using model::PcColour;
using state::DoorState;
using state::exitToBbs;
using state::state;
using term::drawStatusBar;
using term::pressEnterPrompt;
using term::Ending;
using term::write;

namespace {

void lineEnd() { write(""); }

void inColour(std::string_view text, int colour) { write(text, colour, Ending::kPiece); }

}  // namespace

void runDoor() {
    DoorState& s = state();
    write(s.ffText);
    drawStatusBar();
    inColour("The VANTRELL DOOR by Q&Z Software", PcColour::LightMagenta);
    inColour("    Version 2.0", PcColour::White);
    lineEnd();
    inColour(kCreditLine, PcColour::LightMagenta);
    inColour("       09/25/91", PcColour::White);
    lineEnd();
    lineEnd();
    {
        // Read as it is shown, and closed once shown. A sysop who writes it
        // in UTF-8 gets it shown in the code page. A line comes a window at
        // a time, so its length sets neither memory nor the time per byte,
        // and each piece is a step where a hang-up or a signal is acted on.
        // The pieces after the first go out without the colour again: the
        // caller and the screen get what the whole line would have given.
        platform::Cp437TextFileReader announcement =
            model::concerning("vantrell.txt", [] { return platform::Cp437TextFileReader("vantrell.txt"); });
        // With the board's colour codes on, a line that holds a code byte
        // leaves the many-at-a-step path and goes out translated; the others
        // cost nothing more. A code cut across two pieces of a line longer
        // than the reader's window shows as typed.
        const bool codes = runtime::steps::machine().colourCodes();
        const std::string_view leftBytes = codes ? model::kColourCodeBytes : std::string_view();
        model::CodeColours colours;
        std::string translated;
        const auto shown = [&](std::string_view text) -> std::string_view {
            if (!codes || text.find_first_of(model::kColourCodeBytes) == std::string_view::npos) return text;
            translated = model::translateColourCodes(text, colours);
            return translated;
        };
        std::string_view piece;  // the reader's own bytes, not a copy
        const term::TakeWholeLines wholeLines = [&announcement, leftBytes](std::span<model::WholeLine> lines,
                                                                           std::size_t extra, std::size_t budget) {
            return announcement.takeWholeLines(lines, extra, budget, leftBytes);
        };
        while (!announcement.atEnd()) {
            // Most lines go many at a step, as the line takes them.
            if (write(wholeLines, PcColour::Yellow)) continue;
            colours = model::CodeColours{};
            bool lineEnds = announcement.readPiece(piece);
            if (lineEnds) {
                write(shown(piece), PcColour::Yellow);
                continue;
            }
            inColour(shown(piece), PcColour::Yellow);
            while (!lineEnds) {
                lineEnds = announcement.readPiece(piece);
                write(shown(piece), term::kSameColour, Ending::kPiece);
            }
            lineEnd();
        }
    }
    lineEnd();
    pressEnterPrompt();
    lineEnd();
    inColour("\xae ", PcColour::White);
    inColour("Turning control over to ", PcColour::LightBlue);
    inColour("door program.... ", PcColour::LightRed);
    inColour("Meeoow", PcColour::Yellow);
    inColour(" \xaf", PcColour::White);
    lineEnd();
    exitToBbs(false);
}

}  // namespace vantrell::door
