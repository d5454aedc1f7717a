#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/buffered_serial_port.hpp"
#include "runtime/steps.hpp"
#include "start/startup.hpp"
#include "support/bounded_child.hpp"
#include "support/door_fixture.hpp"
#include "support/expected_bytes.hpp"

namespace vantrell::testing {

using start::commandTail;
using start::runToExitStatus;
namespace {

class DoorRunTest : public DoorTest {
protected:
    int runDoorWith(const std::string& tail) { return runToExitStatus(machine, tail); }

    void writeDoorSys(const std::string& port = "COM1:", const std::string& minutes = "30") {
        std::string lines[20];
        lines[1] = port;
        lines[2] = "2400";
        lines[3] = "8";
        lines[10] = "Jane Caller";
        lines[19] = minutes;
        std::string text;
        for (int n = 1; n <= 19; ++n) text += lines[n] + "\r\n";
        writeFile("DOOR.SYS", text);
    }

    void writeConfig(const std::string& dropFile, const std::string& version, const std::string& lock = "NO") {
        writeFile("van20.cfg", "Test Board\r\nSam\r\nSysop\r\n" + dropFile + "\r\n" + lock + "\r\n" + version + "\r\n");
    }

    // A caller run of `text` on a fresh machine, its line buffered or not and
    // with modem lines or not, ENTER at each wait; what it holds flushed.
    void runCallerAfresh(const std::string& text, bool buffered, bool modemLines, bool codesOn = false) {
        // The old machine is torn down before it is replaced, and SetUp runs on the new one. The
        // settings below come last because the assignment would wipe them.
        TearDown();
        machine = ScriptedMachine();
        SetUp();
        machine.codesOn = codesOn;
        machine.bufferedLine = buffered;
        line->modemLines = modemLines;
        writeFile("vantrell.txt", text);
        writeDoorSys();
        writeConfig("DOOR.SYS", "3");
        machine.onWait = [](ScriptedMachine& m) { m.typeNow("\r"); };
        EXPECT_EQ(runDoorWith("van20.cfg"), 0);
        // A buffered line may still hold bytes when the run returns; without the flush, line->sent
        // could lack the end of the output.
        if (machine.opened) machine.opened->flush();
    }
};

TEST_F(DoorRunTest, LocalRunShowsTheWholeSequenceAndEndsWithStatusZero) {
    writeFile("vantrell.txt", "First line\r\n\r\nThird line");
    // The prompt waits for ENTER, so the key is typed whenever the door waits; without it the run
    // would not get past the prompt.
    machine.onWait = [](ScriptedMachine& m) { m.typeNow("\r"); };
    EXPECT_EQ(runDoorWith("local"), 0);
    EXPECT_EQ(machine.row(1), "The VANTRELL DOOR by Q&Z Software    Version 2.0");
    EXPECT_EQ(machine.row(2), "The Q&Z BBS             (555) 555-0142       09/25/91");
    EXPECT_EQ(machine.row(3), "");
    EXPECT_EQ(machine.row(4), "First line");
    EXPECT_EQ(machine.row(5), "");
    EXPECT_EQ(machine.row(6), "Third line");
    EXPECT_EQ(machine.row(7), "");
    EXPECT_EQ(machine.row(8), "Press [ENTER] to continue...");
    EXPECT_EQ(machine.row(9), "");
    EXPECT_EQ(machine.row(10), "\xae Turning control over to door program.... Meeoow \xaf");
    EXPECT_EQ(machine.pcScreen.at(4, 1).fg, 14);
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 13);
    EXPECT_EQ(machine.pcScreen.at(1, 34).fg, 15);
    EXPECT_EQ(machine.row(24).substr(0, 6), " SysOp");
    EXPECT_FALSE(machine.openedWith.has_value()) << "a local run never touches a port";
    EXPECT_TRUE(machine.restored);
}

TEST_F(DoorRunTest, ModeWordsIgnoreCaseButTrailingBlanksMakeAPath) {
    struct Case {
        const char* tail;
        bool local;
    };
    for (const Case c : {Case{"LOCAL", true}, Case{"Local", true}, Case{"LOCAL ", false}}) {
        SCOPED_TRACE(c.tail);
        machine.pcScreen = model::PcScreen();
        resetState();
        runtime::resetSession();
        runtime::steps::install(&machine);
        writeFile("vantrell.txt", "x\r\n");
        machine.onWait = [](ScriptedMachine& m) { m.typeNow("\r"); };
        EXPECT_EQ(runDoorWith(c.tail), 0);
        const bool showedBanner = machine.row(8).find("Turning control over") != std::string::npos;
        EXPECT_EQ(showedBanner, c.local);
        if (!c.local) {
            EXPECT_EQ(machine.row(1), "File not found") << "a configuration file named \"LOCAL \"";
        }
    }
}

// The arguments are joined with one blank, and blanks at the front are dropped while those at the
// end stay: "a" and "b " give "a b ". The kept blank is what turns "LOCAL " into a path.
TEST_F(DoorRunTest, CommandTailRules) {
    const char* args[] = {"vantrell", "  text"};
    EXPECT_EQ(commandTail(2, args), "text");
    const char* two[] = {"vantrell", "a", "b "};
    EXPECT_EQ(commandTail(3, two), "a b ");
    const char* none[] = {"vantrell"};
    EXPECT_EQ(commandTail(1, none), "");
    const char* tab[] = {"vantrell", "\tLOCAL"};
    EXPECT_EQ(commandTail(2, tab), "\tLOCAL") << "a tab is not a blank";
}

TEST_F(DoorRunTest, EmptyCommandLineReportsAndFailsWithBadFileName) {
    // The status is 0 although the run failed: the failure shows on the screen and in
    // vantrell.err, not in the exit status.
    EXPECT_EQ(runDoorWith(""), 0);
    EXPECT_EQ(machine.row(1), "");
    EXPECT_EQ(machine.row(2), "Invalid comand line parameters.");
    EXPECT_EQ(machine.row(3), "Please notify SYSOP: Pgm failure in Vantrell Door");
    EXPECT_EQ(machine.row(4), "Error  52 in line  0");
    EXPECT_EQ(machine.pcScreen.at(2, 1).fg, 7) << "the message comes in the start colours";
    EXPECT_EQ(machine.pcScreen.at(3, 1).fg, 13);
    EXPECT_NE(readFile("vantrell.err").find("ERROR 52 at line 0"), std::string::npos);
}

TEST_F(DoorRunTest, MissingAnnouncementInALocalRunGoesThroughTheTrap) {
    EXPECT_EQ(runDoorWith("LOCAL"), 0);
    EXPECT_EQ(machine.row(4), "File not found");
    EXPECT_EQ(machine.row(5), "Please notify SYSOP: Pgm failure in Vantrell Door");
    EXPECT_EQ(machine.row(6), "Error  53 in line  0");
    EXPECT_EQ(machine.row(7), "");
    EXPECT_EQ(machine.row(8), "\xae Closing the WILDCAT! Door and Returning to BBS -- Please Wait \xaf");
    EXPECT_EQ(machine.pcScreen.at(8, 1).fg, 15);
    const std::string log = readFile("vantrell.err");
    // The checked prefix has 36 characters, so 24 bytes remain for what follows "on ". Only their
    // number is tested, not their text.
    EXPECT_EQ(log.size(), 60u);
    EXPECT_EQ(log.substr(0, 36), "Vantrell Door ERROR 53 at line 0 on ");
}

// The node directory may be writable by others: a FIFO in the
// announcement's place would hold the door in the open for ever, with the
// sysop's signals swallowed. It is a failure the trap reports and logs.
TEST_F(DoorRunTest, AFifoInThePlaceOfTheAnnouncementGoesThroughTheTrap) {
    ASSERT_EQ(::mkfifo("vantrell.txt", 0644), 0);
    // The child hands back one number, so each check has its own: 1 for the exit status, 2 for the
    // screen and 3 for the log. The error stands on row 5, one higher than in the test of a
    // missing announcement, where "File not found" takes a row first.
    EXPECT_EQ(resultInBoundedChild([&] {
                  if (runDoorWith("LOCAL") != 0) return 1;
                  if (machine.row(5) != "Error  75 in line  0") return 2;
                  return readFile("vantrell.err").find("ERROR 75 at line 0") == std::string::npos ? 3 : 0;
              }),
              0);
}

// One announcement for all nodes: a link to it is read like the file. The
// file is read as it is shown and closed before the prompt waits.
TEST_F(DoorRunTest, AnAnnouncementThatIsALinkIsShownAndClosedBeforeThePrompt) {
    writeFile("shared.txt", "For every node\r\n");
    ASSERT_EQ(::symlink("shared.txt", "vantrell.txt"), 0);
    bool openAtThePrompt = false;
    machine.onWait = [&](ScriptedMachine& m) {
        // Each entry in /proc/self/fd is a link to what the descriptor has open. An open made
        // through vantrell.txt shows up as shared.txt, since the kernel names the file the link
        // leads to.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // Some descriptors cannot be resolved or may be gone by the time they are read; with
            // the error code they are skipped instead of throwing inside the hook.
            std::error_code unreadable;
            const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
            if (!unreadable && target.filename() == "shared.txt") openAtThePrompt = true;
        }
        m.typeNow("\r");
    };
    EXPECT_EQ(runDoorWith("LOCAL"), 0);
    EXPECT_EQ(machine.row(4), "For every node");
    EXPECT_FALSE(openAtThePrompt);
}

// The one report left for standard error names the error and the file that
// caused it; nothing else is reported.
TEST_F(DoorRunTest, AFailedRunLeavesOneReportNamingTheFile) {
    struct Case {
        const char* missing;
        std::string port;
        std::string report;
    };
    // Each case removes one file the run needs and expects the report to name it. The COM3.DEF
    // case also changes the port, because a run on COM1: takes its register addresses without a
    // file.
    const Case cases[] = {
        {"van20.cfg", "COM1:", "vantrell: error 53 (File not found): van20.cfg"},
        {"DOOR.SYS", "COM1:", "vantrell: error 53 (File not found): DOOR.SYS"},
        {"COM3.DEF", "COM3:", "vantrell: error 53 (File not found): COM3.DEF"},
        {"vantrell.txt", "COM1:", "vantrell: error 53 (File not found): vantrell.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        resetState();
        // The reports pile up in the machine over the loop, and the comparison below expects
        // exactly one.
        machine.errors.clear();
        writeFile("vantrell.txt", "Hello caller");
        // These addresses are not put to use: only the COM3: case would read the file, and that
        // case removes it.
        writeFile("COM3.DEF", "1000\r\n1002\r\n");
        writeDoorSys(c.port);
        writeConfig("DOOR.SYS", "3");
        // The removal comes after all the files are written, so exactly one is absent, whatever
        // the case before removed.
        std::filesystem::remove(c.missing);
        line->callerSends("\r");
        EXPECT_EQ(runDoorWith("van20.cfg"), 0);
        EXPECT_EQ(machine.errors, std::vector<std::string>{c.report});
    }
}

// Memory that runs out mid-run is the door's error 7: shown, logged and
// reported, and the run ends the usual way, never an abort.
TEST_F(DoorRunTest, RunningOutOfMemoryIsError7ThroughTheTrap) {
    struct Case {
        const char* label;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"an allocation refused", [] { throw std::bad_alloc(); }},
        {"a size past the largest", [] { throw std::length_error("basic_string::_M_create"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        resetState();
        machine.errors.clear();
        std::filesystem::remove("vantrell.err");
        writeFile("vantrell.txt", "Hello caller");
        machine.onWait = [&](ScriptedMachine&) { c.fail(); };
        EXPECT_EQ(runDoorWith("LOCAL"), 0);
        EXPECT_EQ(machine.row(7), "Error  7 in line  0");
        EXPECT_NE(readFile("vantrell.err").find("ERROR 7 at line 0"), std::string::npos) << readFile("vantrell.err");
        EXPECT_EQ(machine.errors, std::vector<std::string>{"vantrell: error 7 (Out of memory)"});
    }
}

TEST_F(DoorRunTest, CallerRunSendsEveryByteAndLeavesDtrUp) {
    writeFile("vantrell.txt", "Hello caller\r\nSecond");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    // ENTER comes from the caller here, not from the keyboard, and is queued before the run so
    // that it is there when the prompt asks for it.
    line->callerSends("\r");
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    EXPECT_EQ(line->sent, callerOpening({"Hello caller", "Second"}) + callerClosing());
    ASSERT_TRUE(machine.openedWith.has_value());
    EXPECT_EQ(machine.openedWith->port, 1);
    EXPECT_EQ(machine.openedWith->speed, 2400);
    EXPECT_EQ(machine.openedWith->dataBits, 8);
    EXPECT_EQ(machine.row(24).substr(0, 12), " Jane Caller");
    EXPECT_EQ(machine.row(24).substr(59, 6), "(2400)");
    EXPECT_EQ(machine.pcScreen.rowText(24).substr(75, 5), " 29  ");
    EXPECT_TRUE(line->isClosed);
    EXPECT_EQ(line->controlWrites.back(), 1) << "plain exit: DTR up, RTS and OUT2 as the close left them";
    EXPECT_TRUE(line->finished);
}

// A sysop's editor on Linux writes UTF-8: the caller and the local screen
// get the code page's bytes, and a character it lacks is a question mark.
TEST_F(DoorRunTest, AUtf8AnnouncementReachesTheCallerInTheCodePage) {
    // The literal is split before the 5 because a hex escape takes in all the hex digits that
    // follow: \xAC5 would be read as one value.
    writeFile("vantrell.txt",
              "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Caf\xC3\xA9 \xE2\x82\xAC"
              "5\n\xC2\xAB\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xC2\xBB\n");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    line->callerSends("\r");
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    // Each character shrinks to one byte: C3 A9 becomes 82, and the three bytes E2 95 94 become
    // C9. The euro sign, E2 82 AC, is the one that the code page lacks.
    EXPECT_EQ(line->sent, callerOpening({"\xC9\xCD\xBB Caf\x82 ?5", "\xAE\xB0\xB1\xB2\xAF"}) + callerClosing());
    EXPECT_EQ(machine.row(4), "\xC9\xCD\xBB Caf\x82 ?5");
}

TEST_F(DoorRunTest, CallInfoRunGivesTheSameBytes) {
    writeFile("vantrell.txt", "Hello caller\r\nSecond");
    std::string lines[30];
    lines[1] = "Jane Caller";
    lines[2] = "0";
    lines[5] = "30";
    lines[27] = "8N1";
    lines[29] = "COM2";
    std::string text;
    for (int n = 1; n <= 29; ++n) text += lines[n] + "\r\n";
    writeFile("CALLINFO.BBS", text);
    writeConfig("CALLINFO.BBS", "2");
    line->callerSends("\r");
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    EXPECT_EQ(line->sent, callerOpening({"Hello caller", "Second"}) + callerClosing());
    EXPECT_EQ(machine.openedWith->port, 2);
    // COM2 has its registers at base 760: modem control is at 760 + 4 and modem status at 760 + 6.
    EXPECT_EQ(s().mcrAddress, 764);
    EXPECT_EQ(s().msrAddress, 766);
}

TEST_F(DoorRunTest, CallerSeesTheTrapWhenTheAnnouncementIsMissing) {
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    // The bits are DTR (1), RTS (2) and OUT2 (8). They are set before the run so that the last
    // write can be seen to put them back; a plain exit ends with DTR alone.
    line->control = 1 | 2 | 8;
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    // Everything up to the empty line after the credit line, then the trap.
    EXPECT_EQ(line->sent, callerMissingAnnouncement());
    EXPECT_EQ(line->controlWrites.back(), 1 | 2 | 8) << "restoring exit";
}

TEST_F(DoorRunTest, HangUpAtThePromptEndsWithTheCarrierMessage) {
    machine.letTimePass();
    writeFile("vantrell.txt", "Tonight: the door is open.\r\n");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    machine.onWait = [](ScriptedMachine& m) { m.line->status = 16; };
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    EXPECT_EQ(machine.row(5), std::string(19, ' ') + "Carrier Dropped - Returning to Test Board");
}

// A hang-up in the middle of one long announcement line is acted on at the
// line's next piece: the rest of the line is never sent, and the door does
// not read on to its end first.
TEST_F(DoorRunTest, HangUpDuringALongLineIsActedOnAtItsNextPiece) {
    // The line must be far longer than the limit checked below, 100,000 + 2 * 65,536 = 231,072
    // bytes, or a door that sent all of it would pass too.
    constexpr std::size_t kLineBytes = 1 << 20;
    writeFile("vantrell.txt", std::string(kLineBytes, 'A') + "\r\nnever shown\r\n");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    machine.onWait = [](ScriptedMachine& m) { m.typeNow("\r"); };
    // The caller hangs up once the first stretch of the line has gone out.
    constexpr std::size_t kHangUpAfter = 100'000;
    machine.onBoundary = [](ScriptedMachine& m) {
        // Clear-to-send stays on and only the carrier goes, so the run must end by noticing the
        // lost carrier and not by waiting for a line that takes no bytes.
        if (m.line && m.line->sent.size() > kHangUpAfter) m.line->status = runtime::msr::kCts;
    };
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    const std::string& sent = machine.line->sent;
    EXPECT_LT(sent.size(), kHangUpAfter + 2 * 65536) << "the rest of the line went out after the hang-up";
    EXPECT_EQ(sent.find("never shown"), std::string::npos);
    bool dropped = false;
    // How far the screen has scrolled depends on the piece at which the hang-up is seen, so the
    // message is looked for on every row.
    for (int r = 1; r <= 25; ++r) dropped = dropped || machine.row(r).find("Carrier Dropped") != std::string::npos;
    EXPECT_TRUE(dropped) << "the run ends as a lost carrier";
}

// Board colour codes reach the caller as the SGR sequences the local screen
// draws in the same colours; off, the default, they go as typed. Every kind
// of line is driven, as lines with codes leave the many-at-a-step path.
TEST_F(DoorRunTest, ColourCodesAreTranslatedOnlyWhenTurnedOn) {
    // Three kinds of code in one line: @X1F sets background 1 and foreground 15, |04 changes only
    // the foreground to 4, and byte 01 with a 2 changes only the background to 2. The literal is
    // split because \x012 would be read as one escape.
    const std::string codeLine =
        "@X1FHi |04there\x01"
        "2!";
    // Each sequence starts with 0, a reset, and so must name both colours again: after |04 the
    // blue background, 44, is repeated. PC and SGR numbers differ, as PC colour 1 is blue, SGR 44,
    // and PC colour 4 is red, SGR 31.
    const std::string translated = "\x1b[0;1;37;44mHi \x1b[0;31;44mthere\x1b[0;31;42m!";
    std::string text;
    std::vector<std::string> asTyped, asColoured;
    for (int i = 1; i <= 300; ++i) {
        const std::string plain = "Line " + std::to_string(i) + ": no code here";
        const bool coded = i % 7 == 3;
        text += (coded ? codeLine : plain) + "\r\n";
        asTyped.push_back(coded ? codeLine : plain);
        asColoured.push_back(coded ? translated : plain);
    }
    struct Case {
        const char* name;
        bool codesOn, buffered, modemLines;
    };
    for (const Case c :
         {Case{"off, plain modem line", false, false, true}, Case{"off, buffered stream line", false, true, false},
          Case{"on, plain modem line", true, false, true}, Case{"on, buffered modem line", true, true, true},
          Case{"on, buffered stream line", true, true, false}}) {
        SCOPED_TRACE(c.name);
        runCallerAfresh(text, c.buffered, c.modemLines, c.codesOn);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both long streams.
        EXPECT_TRUE(machine.line->sent == callerOpening(c.codesOn ? asColoured : asTyped) + callerClosing())
            << "the caller's bytes differ";
        // The screen: some row still shows a line with codes.
        int row = 1;
        // With codes off, the text searched for stops before the control byte 01. The search ends
        // at row 24, which holds the status bar.
        const std::string shown = c.codesOn ? "Hi there!" : "@X1FHi |04there";
        while (row < 24 && machine.row(row).substr(0, shown.size()) != shown) ++row;
        ASSERT_LT(row, 24) << "no line with codes on the screen";
        struct Cell {
            int column, fg, bg;
        };
        // In "Hi there!" the H is in column 1, the t in column 4 and the exclamation mark in
        // column 9: the first character after each code. With codes off, the whole line keeps the
        // announcement's yellow on black.
        const std::vector<Cell> cells =
            c.codesOn ? std::vector<Cell>{{1, 15, 1}, {4, 4, 1}, {9, 4, 2}} : std::vector<Cell>{{1, 14, 0}, {8, 14, 0}};
        for (const Cell cell : cells) {
            EXPECT_EQ(machine.pcScreen.at(row, cell.column).fg, cell.fg) << "column " << cell.column;
            EXPECT_EQ(machine.pcScreen.at(row, cell.column).bg, cell.bg) << "column " << cell.column;
        }
    }
}

// The caller and the screen get the same announcement whichever way its
// lines go: piece by piece on a plain line, under the send buffer of a modem
// line, or many lines a step on a line whose CTS is always on.
TEST_F(DoorRunTest, EveryKindOfLineGetsTheSameBytesAndScreen) {
    std::string text;
    for (int i = 1; i <= 3000; ++i) {
        switch (i % 10) {
            case 0: text += "\x1b[1;31mANSI \x1b[0mline " + std::to_string(i) + "\r\n"; break;
            // Here i % 20 is 1 or 11, so the lines are 76 or 86 characters long: one kind fits the
            // 80 columns and the other runs past them.
            case 1: text += std::string(static_cast<std::size_t>(75 + i % 20), 'w') + "\r\n"; break;
            case 2: text += "\r\n"; break;
            case 3: text += "tab\tbell\a " + std::to_string(i) + "\n"; break;
            // The length is given because a string made from the bare literal would stop at the
            // NUL. This line ends in CR alone and the one before in LF alone, so all three line
            // endings occur.
            case 4: text += std::string("nul\0dropped ", 13) + std::to_string(i) + "\r"; break;
            case 5: text += "\xb0\xb1\xb2 code page " + std::to_string(i) + "\r\n"; break;
            default: text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\r\n"; break;
        }
    }
    // Byte 1A ends the text, so what follows it must reach neither the caller nor the screen.
    text += "last line without an end\x1a never shown";
    struct Kind {
        const char* name;
        bool buffered, modemLines;
    };
    std::string firstSent, firstChars, firstColours;
    for (const Kind kind : {Kind{"plain modem line", false, true}, Kind{"buffered modem line", true, true},
                            Kind{"buffered stream line", true, false}}) {
        SCOPED_TRACE(kind.name);
        runCallerAfresh(text, kind.buffered, kind.modemLines);
        const std::string& sent = machine.line->sent;
        // 2999 is the last numbered line of the default kind; finding it shows that the run got
        // through the text and that equal streams are not just equally short.
        EXPECT_NE(sent.find("Line 2999: the quick"), std::string::npos);
        EXPECT_EQ(sent.find("never shown"), std::string::npos);
        // The first kind, the plain modem line, becomes the reference for the other two.
        if (firstSent.empty()) {
            firstSent = sent;
            firstChars = machine.pcScreen.charPlane();
            firstColours = machine.pcScreen.attributePlane();
            continue;
        }
        EXPECT_EQ(sent.size(), firstSent.size());
        EXPECT_TRUE(sent == firstSent) << "the caller's bytes differ";
        EXPECT_EQ(machine.pcScreen.charPlane(), firstChars);
        EXPECT_EQ(machine.pcScreen.attributePlane(), firstColours);
    }
}

// Long output has the keyboard read again after every 64 KB it sends, on
// every way the lines go (many at a step, one at a time, piece by piece):
// often enough that a key is seen within so many bytes, seldom enough that
// reading it costs nothing beside the output.
TEST_F(DoorRunTest, LongOutputMakesTheKeyboardDueOncePerSixtyFourKilobytes) {
    struct Case {
        const char* name;
        bool buffered;
        bool modemLines;
    };
    const Case cases[] = {
        {"lines many at a step", true, false}, {"a line at a time", true, true}, {"piece by piece", false, true}};
    std::string text;
    for (int i = 1; i <= 20000; ++i) text += "Line " + std::to_string(i) + ": the quick brown fox\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runCallerAfresh(text, c.buffered, c.modemLines);
        const auto sent = static_cast<int>(machine.line->sent.size());
        ASSERT_GT(sent, 10 * 64 * 1024);
        // Due at the first look after 64 KB: a step of many lines may take
        // the count up to twice that before the look.
        EXPECT_GE(machine.keyboardsDue, sent / (2 * 64 * 1024) - 1);
        EXPECT_LE(machine.keyboardsDue, sent / (64 * 1024) + 1);
    }
}

// On a line whose lines go many at a step, a hang-up is acted on at the next
// step: at most a send buffer's worth follows it.
TEST_F(DoorRunTest, HangUpAmongLinesSentManyAtAStepEndsTheRunSoon) {
    std::string text;
    // The text comes to more than 600,000 bytes, several times the point of the hang-up, so a run
    // that missed it would exceed the limit below.
    for (int i = 1; i <= 20000; ++i) text += "Line " + std::to_string(i) + ": the quick brown fox\r\n";
    writeFile("vantrell.txt", text);
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    // A buffered line without modem lines is the combination whose lines go many at a step.
    machine.bufferedLine = true;
    line->modemLines = false;
    machine.onWait = [](ScriptedMachine& m) { m.typeNow("\r"); };
    constexpr std::size_t kHangUpAfter = 100'000;
    // The status is worked out from the bytes sent so far: the carrier is on up to 100,000 bytes
    // and off after that, with clear-to-send on throughout.
    line->statusScript = [this] {
        return static_cast<std::uint8_t>(line->sent.size() > kHangUpAfter ? runtime::msr::kCts
                                                                          : runtime::msr::kCts | runtime::msr::kDcd);
    };
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    EXPECT_LT(machine.line->sent.size(), kHangUpAfter + 2 * runtime::BufferedSerialPort::kStreamSendBuffer);
    EXPECT_EQ(machine.line->sent.find("Line 20000:"), std::string::npos);
    bool dropped = false;
    for (int r = 1; r <= 25; ++r) dropped = dropped || machine.row(r).find("Carrier Dropped") != std::string::npos;
    EXPECT_TRUE(dropped) << "the run ends as a lost carrier";
}

TEST_F(DoorRunTest, TerminationSignalEndsTheRunWithDtrUp) {
    writeFile("vantrell.txt", "Tonight: the door is open.\r\n");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    machine.onWait = [](ScriptedMachine& m) { m.pendingSignal = 15; };
    EXPECT_EQ(runDoorWith("van20.cfg"), 128 + 15);
    EXPECT_TRUE(line->isClosed);
    EXPECT_EQ(line->controlWrites.back() & 1, 1);
    EXPECT_TRUE(machine.restored);
}

TEST_F(DoorRunTest, HangUpSignalWithTheLineGoneIsALostCarrier) {
    writeFile("vantrell.txt", "Tonight: the door is open.\r\n");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    machine.onWait = [](ScriptedMachine& m) {
        m.line->status = 16;
        m.pendingSignal = 1;
    };
    EXPECT_EQ(runDoorWith("van20.cfg"), 0);
    EXPECT_EQ(machine.row(5), std::string(19, ' ') + "Carrier Dropped - Returning to Test Board");
}

// A signal that came while the run was still starting (before the run said
// what a signal does) waits for it: the run ends by it instead of serving
// the call or the sysop as if nothing came.
struct EarlySignalCase {
    const char* name;
    const char* tail;
    int signal;
    int status;
};

void PrintTo(const EarlySignalCase& c, std::ostream* out) { *out << c.name; }

class EarlySignalTest : public DoorRunTest, public ::testing::WithParamInterface<EarlySignalCase> {};

TEST_P(EarlySignalTest, IsHonouredOnceTheRunTakesSignals) {
    writeFile("vantrell.txt", "Tonight: the door is open.\r\n");
    writeDoorSys();
    writeConfig("DOOR.SYS", "3");
    machine.pendingSignal = GetParam().signal;
    // Nothing more comes: a run that lost the signal waits for a key, which
    // fails the test.
    EXPECT_EQ(runDoorWith(GetParam().tail), GetParam().status);
    EXPECT_TRUE(machine.restored);
    if (std::string(GetParam().tail) == "van20.cfg") {
        EXPECT_EQ(line->sent.find("Tonight"), std::string::npos) << "no announcement after the signal";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, EarlySignalTest,
                         ::testing::Values(EarlySignalCase{"CallerRunTerm", "van20.cfg", 15, 128 + 15},
                                           EarlySignalCase{"CallerRunHangUp", "van20.cfg", 1, 128 + 1},
                                           EarlySignalCase{"TextTerm", "TEXT", 15, 128 + 15},
                                           EarlySignalCase{"SetupHangUp", "SETUP", 1, 128 + 1},
                                           EarlySignalCase{"TextInterrupt", "TEXT", 2, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vantrell::testing
