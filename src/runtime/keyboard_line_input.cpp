#include "runtime/keyboard_line_input.hpp"

#include <utility>

#include "model/errors.hpp"
#include "model/question_answer.hpp"

namespace vantrell::runtime {

using model::PcKey;
using model::PcScreen;
using model::ProcessExit;
using model::parseQuestionAnswer;

namespace {

constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

constexpr char kEnter = '\r';
constexpr char kBackspace = '\b';
constexpr char kEscape = '\x1b';
constexpr char kCtrlC = '\x03';
constexpr unsigned char kFirstPrintable = 32;

// Cursor left, blank, cursor left: the screen's erase of one character.
constexpr std::string_view kEraseOne = "\x1d \x1d";

}  // namespace

KeyboardLineReader::KeyboardLineReader(Machine& machine, std::string utilityName)
    : machine_(machine), utilityName_(std::move(utilityName)) {}

std::string KeyboardLineReader::readLine(std::string_view prompt) {
    machine_.screen().write(prompt, false);
    return machine_.interactiveKeyboard() ? readTypedLine() : readScriptedLine();
}

std::string KeyboardLineReader::askQuestion(std::string_view prompt) {
    const std::string fullPrompt = std::string(prompt) + "? ";
    for (;;) {
        if (auto answer = parseQuestionAnswer(readLine(fullPrompt))) return *answer;
        machine_.screen().write("", true);
        machine_.screen().write("Redo from start", true);
    }
}

std::string KeyboardLineReader::readTypedLine() {
    PcScreen& screen = machine_.screen();
    std::string line;
    for (;;) {
        const std::optional<PcKey> key = nextKey();
        if (!key) {
            machine_.present(true);
            machine_.wait(nullptr, false, 1000);
            continue;
        }
        if (key->text.empty()) continue;
        const char first = key->text[0];
        const auto byte = static_cast<unsigned char>(first);
        if (first == kEnter) {
            screen.write("", true);
            machine_.present(true);
            return line;
        }
        if (first == kCtrlC) breakOff();
        if (first == kBackspace) {
            if (!line.empty()) {
                line.pop_back();
                screen.write(kEraseOne, false);
            }
        } else if (first == kEscape) {
            for (; !line.empty(); line.pop_back()) screen.write(kEraseOne, false);
        } else if (byte >= kFirstPrintable && line.size() < kMaxLineLength) {
            line.push_back(first);
            screen.write(std::string_view(&first, 1), false);
        }
        // Extended keys (first byte 0) and other control characters do nothing.
    }
}

std::string KeyboardLineReader::readScriptedLine() {
    checkSignal();
    std::optional<std::string> line = machine_.readScriptLine();
    if (!line) {
        // A signal while waiting for the input also ends the wait.
        checkSignal();
        machine_.reportError(utilityName_ + ": the input ended before the last answer was given; nothing was written");
        throw ProcessExit{2};
    }
    // A scripted answer holds what typing it could: control characters are
    // dropped as the keyboard drops them, so a CR inside an answer can never
    // split the file it is written to into more lines.
    std::erase_if(*line, [](char c) { return static_cast<unsigned char>(c) < kFirstPrintable; });
    if (line->size() > kMaxLineLength) line->resize(kMaxLineLength);
    machine_.screen().write(*line, true);
    return *line;
}

// Keys already typed are taken before a signal that came after them.
std::optional<PcKey> KeyboardLineReader::nextKey() {
    if (typeahead_.empty()) {
        checkSignal();
        for (PcKey& key : machine_.takeKeys()) typeahead_.push_back(std::move(key));
    }
    if (typeahead_.empty()) return std::nullopt;
    PcKey key = std::move(typeahead_.front());
    typeahead_.pop_front();
    return key;
}

void KeyboardLineReader::checkSignal() {
    const int signal = machine_.takeSignal();
    if (signal == kSigInt) breakOff();
    if (signal == kSigHup || signal == kSigTerm) throw ProcessExit{128 + signal};
}

void KeyboardLineReader::breakOff() {
    PcScreen& screen = machine_.screen();
    if (screen.cursorColumn() != 1) screen.write("", true);
    screen.write("*Break*", true);
    machine_.present(true);
    // The screen closes as the process ends: the last word stays readable.
    machine_.reportError(utilityName_ + ": *Break*; nothing was written");
    throw ProcessExit{1};
}

}  // namespace vantrell::runtime
