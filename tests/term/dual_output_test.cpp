#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/door_fixture.hpp"
#include "term/dual_output.hpp"

namespace vantrell::testing {

using state::state;
using term::buildColourTable;
using term::writeInColour;
using term::writeOut;
namespace {

class DualOutputTest : public DoorTest {};

struct BytesCase {
    const char* name;
    std::function<void()> calls;
    std::string expected;
};

TEST_F(DualOutputTest, SendsTheExactBytesForEachCallPattern) {
    // clang-format off
    const BytesCase cases[] = {
        {"line", [] { state().outText = "File not found"; writeOut(); }, "File not found\r\n"},
        {"empty line", [] { writeOut(); }, "\r\n"},
        {"no line end",
         [] {
             state().outText = "File not found";
             state().noNewline = 1;
             writeOut();
         },
         "File not found"},
        {"colour", [] { state().outText = "Meeoow"; writeInColour(14); }, colour(14) + "Meeoow"},
        {"prompt pieces",
         [] {
             state().outText = "Press [";
             writeInColour(15);
             state().outText = "ENTER";
             writeInColour(10);
             state().outText = "] to continue...";
             writeInColour(15);
         },
         colour(15) + "Press [" + colour(10) + "ENTER" + colour(15) + "] to continue..."},
        {"coloured line ended by writeOut",
         [] {
             state().outText = "Hi";
             writeInColour(12);
             writeOut();
         },
         colour(12) + "Hi\r\n"},
        {"form feed", [] { state().outText = "\f"; writeOut(); }, "\f\r\n"},
    };
    // clang-format on
    startRemoteRun();
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        line->sent.clear();
        c.calls();
        EXPECT_EQ(line->sent, c.expected);
        EXPECT_EQ(s().outText, "");
        EXPECT_EQ(s().remoteColour, "");
        EXPECT_EQ(s().noNewline, 0);
    }
}

TEST_F(DualOutputTest, ColourTableFollowsThePcToAnsiRule) {
    buildColourTable();
    for (int n = 1; n <= 15; ++n) {
        EXPECT_EQ(s().ansiColourTable[static_cast<std::size_t>(n)], colour(n)) << n;
        EXPECT_EQ(s().ansiColourTable[static_cast<std::size_t>(n)].size(), 10u);
    }
    EXPECT_EQ(s().ansiColourTable[0], "");
}

TEST_F(DualOutputTest, LocalScreenShowsTextInTheLastColourSet) {
    startRemoteRun();
    machine.pcScreen.placeCursor(1, 1);
    s().outText = "AB";
    writeInColour(14);
    s().outText = "C";
    s().noNewline = 1;
    writeOut();
    EXPECT_EQ(machine.row(1), "ABC");
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 14);
    EXPECT_EQ(machine.pcScreen.at(1, 3).fg, 14) << "writeOut keeps the colour";
    EXPECT_EQ(machine.pcScreen.cursorColumn(), 4) << "no line end";
    writeOut();
    EXPECT_EQ(machine.pcScreen.cursorRow(), 2);
}

TEST_F(DualOutputTest, LocalRunSendsNothingAndReadsNoRegister) {
    startLocalRun();
    s().outText = "hello";
    writeInColour(14);
    writeOut();
    EXPECT_EQ(line->sent, "");
    EXPECT_EQ(line->statusReads, 0);
    EXPECT_EQ(machine.pcScreen.at(1, 1).fg, 14) << "the local colour still changes";
}

TEST_F(DualOutputTest, EveryRemoteWriteWaitsForClearToSendFirst) {
    machine.letTimePass();
    startRemoteRun();
    // CTS down for the first five reads: nothing may be sent until it rises.
    int reads = 0;
    line->statusScript = [&] {
        ++reads;
        if (reads <= 5) {
            EXPECT_EQ(line->sent, "");
            return static_cast<std::uint8_t>(128);
        }
        return static_cast<std::uint8_t>(128 | 16);
    };
    s().outText = "x";
    writeOut();
    EXPECT_EQ(line->sent, "x\r\n");
    // Three waits (colour, text, LF) and one carrier check after the sends.
    EXPECT_EQ(reads, 5 + 4);
    EXPECT_GT(machine.waits, 0) << "the wait blocks instead of spinning";
}

}  // namespace
}  // namespace vantrell::testing
