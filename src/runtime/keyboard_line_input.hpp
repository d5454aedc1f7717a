#pragma once
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/machine.hpp"
#include "model/pc_key.hpp"

namespace vantrell::runtime {

// Line input on the local keyboard for the sysop's utilities, in the manner
// of BASIC's LINE INPUT and INPUT. With a person at the keyboard the line is
// typed and edited on the screen; otherwise each answer is one line of
// standard input, echoed so that a log of the screen reads like a session.
//
// Ctrl-C or SIGINT prints "*Break*" and ends the program with status 1;
// SIGHUP and SIGTERM end it with 128 + signal; input that ends early reports
// and ends it with status 2. All of these happen before the caller writes
// anything, so its files stay as they were.
class KeyboardLineReader {
public:
    static constexpr std::size_t kMaxLineLength = 255;

    // `utilityName` names the program in the message for input that ended.
    KeyboardLineReader(Machine& machine, std::string utilityName);

    // Writes `prompt`, reads one line and returns it exactly as typed.
    std::string readLine(std::string_view prompt);

    // Writes `prompt` and "? ", reads a line and returns its first field by
    // the rules of parseQuestionAnswer; a line with more than one field is
    // met with "Redo from start" and the question is asked again.
    std::string askQuestion(std::string_view prompt);

private:
    std::string readTypedLine();
    std::string readScriptedLine();
    std::optional<model::PcKey> nextKey();
    void checkSignal();
    [[noreturn]] void breakOff();

    Machine& machine_;
    std::string utilityName_;
    // Keys typed after a line's ENTER belong to the next line.
    std::deque<model::PcKey> typeahead_;
};

}  // namespace vantrell::runtime
