/*
 * Pins down how the door reads the line's status register: bit 7 for carrier, bit 4 for clear to
 * send. The tests start a remote or local run on the fixture, set the register through
 * line->status or line->statusScript, then call checkCarrier or waitClearToSend and compare such
 * results as the exit status, the screen, the line's state and the number of waits.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/door_fixture.hpp"
#include "term/carrier.hpp"

namespace vantrell::testing {

using term::checkCarrier;
using term::waitClearToSend;
namespace {

class CarrierTest : public DoorTest {};

TEST_F(CarrierTest, CarrierIsBitSevenOfTheStatusRegister) {
    struct Case {
        std::uint8_t status;
        bool present;
    };
    // 127 sets all the lower bits and still counts as no carrier, while 128 alone is enough.
    for (const Case c : {Case{128, true}, Case{255, true}, Case{127, false}, Case{0, false}, Case{16, false}}) {
        resetState();
        startRemoteRun();
        line->status = c.status;
        const auto status = run([] { checkCarrier(); });
        EXPECT_EQ(!status.has_value(), c.present) << int(c.status);
        if (status) {
            EXPECT_EQ(*status, 0);
        }
    }
}

TEST_F(CarrierTest, CarrierLossMessageIsCentredByTheBoardNameAndRaisesDtr) {
    struct Case {
        std::string board;
        int row;
        int column;
    };
    // The fixed text is 31 characters long, so a 10-character name makes 41 and the expected
    // column is (80 - 41) / 2 + 1 = 20, rounded down; a 60-character name would start left of the
    // screen and is held at column 1.
    const Case cases[] = {
        {"Ten Chars!", 5, 20}, {std::string(49, 'B'), 5, 1}, {std::string(60, 'C'), 5, 1}, {"", 5, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board.size());
        machine.pcScreen = model::PcScreen();
        resetState();
        startRemoteRun();
        s().config.bbsName = c.board;
        line->status = 16;
        line->sent.clear();
        line->controlWrites.clear();
        EXPECT_EQ(run([] { checkCarrier(); }), 0);
        const std::string message = "Carrier Dropped - Returning to " + c.board;
        EXPECT_EQ(machine.pcScreen.rowText(c.row).substr(static_cast<std::size_t>(c.column - 1), 31),
                  message.substr(0, 31));
        EXPECT_EQ(machine.pcScreen.at(c.row, c.column).fg, 12);
        EXPECT_EQ(line->sent, "") << "nothing is sent to a caller who is gone";
        EXPECT_TRUE(line->isClosed);
        ASSERT_FALSE(line->controlWrites.empty());
        EXPECT_EQ(line->controlWrites.back() & 1, 1) << "DTR raised again";
        EXPECT_EQ(line->controlWrites.back() & 2, 0) << "plain exit leaves RTS as the close left it";
    }
}

TEST_F(CarrierTest, ClearToSendIsBitFour) {
    machine.letTimePass();
    startRemoteRun();
    for (const std::uint8_t status : std::initializer_list<std::uint8_t>{16, 31, 48, 63, 128 + 16, 255}) {
        line->status = status;
        machine.waits = 0;
        waitClearToSend();
        EXPECT_EQ(machine.waits, 0) << int(status);
    }
    // 175 = 128 + 32 + 15 has bit 4 clear: the door waits until CTS rises.
    int reads = 0;
    // Reads 1 to 3 give 175 and read 4 gives 191, hence three waits.
    line->statusScript = [&] { return static_cast<std::uint8_t>(++reads < 4 ? 175 : 175 | 16); };
    waitClearToSend();
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(machine.waits, 3);
}

TEST_F(CarrierTest, NoWaitOnceTheErrorTrapHasStartedOrInALocalRun) {
    startRemoteRun();
    // Clear to send is down here, so without the errorSeen mark the call would have to wait.
    line->status = 128;
    s().errorSeen = -1;
    waitClearToSend();
    EXPECT_EQ(line->statusReads, 0);

    resetState();
    startLocalRun();
    line->statusReads = 0;
    waitClearToSend();
    EXPECT_FALSE(run([] { checkCarrier(); }).has_value());
    EXPECT_EQ(line->statusReads, 0);
}

}  // namespace
}  // namespace vantrell::testing
