#pragma once
#include <array>
#include <string>

namespace vantrell::state {

// The six lines of the configuration file.
struct DoorConfig {
    std::string bbsName;
    std::string sysopFirstName;
    std::string sysopLastName;
    std::string dropFilePath;
    std::string lockSpeed;
    std::string bbsVersion;
};

// The caller-information file's lines, numbered from 1; at most 80 are kept.
struct DropFileLines {
    static constexpr int kMaxLines = 80;
    std::array<std::string, kMaxLines + 1> lines{};  // [0] unused

    std::string& operator[](int n) { return lines.at(static_cast<std::size_t>(n)); }
    const std::string& operator[](int n) const { return lines.at(static_cast<std::size_t>(n)); }
};

// The lines of a DOOR32.SYS the door reads: 1 the comm type (0 local, 1
// serial, 2 telnet), 2 the descriptor of the caller's line, 3 its speed, 4
// the board that wrote it, 6 the caller's real name, 9 the minutes left.
namespace door32 {
inline constexpr int kCommTypeLine = 1;
inline constexpr int kHandleLine = 2;
inline constexpr int kSpeedLine = 3;
inline constexpr int kBoardLine = 4;
inline constexpr int kRealNameLine = 6;
inline constexpr int kMinutesLine = 9;
}  // namespace door32

// Remote colour strings for the PC colours 1..15 ([0] unused, always "").
using AnsiColourTable = std::array<std::string, 16>;

// The values of the record's numeric flags, which keep the numbers the
// record has always given them.
// localMode: a run on the local keyboard and screen only, or one with a caller.
inline constexpr int kLocalRun = 1;
inline constexpr int kCallerRun = 0;
// errorSeen: BASIC's true once the error trap has run.
inline constexpr int kErrorSeen = -1;
inline constexpr int kNoErrorSeen = 0;
// noNewline: the next write stays on its line, or ends it.
inline constexpr int kStayOnLine = 1;
inline constexpr int kEndLine = 0;

// The one record of process-wide state of a door run: the fields it has
// always had, no more. What a run keeps besides (the line, the hot keys, the
// checks' caches) is in runtime::DoorSession.
struct DoorState {
    // Identity and mode
    std::string programName;
    std::string programVersion;
    std::string commandLine;
    int localMode = kCallerRun;
    int errorSeen = kNoErrorSeen;

    DoorConfig config;

    // Caller and serial line
    DropFileLines dropFileLines;
    std::string userName;
    std::string portName;
    std::string callerSpeed;
    std::string speedLabel;
    std::string lineSettings;
    double mcrAddress = 0;
    double msrAddress = 0;

    // Fixed control texts
    std::string crText;
    std::string lfText;
    std::string ffText;
    std::string localErase;
    std::string remoteErase;

    // Call clock
    float callStart = 0;
    float callEnd = 0;
    float lastWarnedMinutes = 0;
    std::string shownMinutes;

    // Output
    std::string outText;
    int noNewline = kEndLine;
    std::string remoteColour;
    AnsiColourTable ansiColourTable{};

    // Input
    std::string inputLine;
    std::string typeAhead;
    float inputDeadline = 0;
};

// The process-wide instance.
DoorState& state();

}  // namespace vantrell::state
