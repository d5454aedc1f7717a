/*
 * Checks the parser that turns text such as "COM1:2400,N,8,1,CS" into serial port settings.
 * Accepted texts are paired with the full settings expected, so a row also pins the defaults of
 * whatever its text leaves out. Rejected texts need no expected value: each must throw a
 * RunTimeError with the number kBadFileName. One more test ties parseLineFields, which takes the
 * fields without a port, to the results of parseOpenText.
 */
#include "model/open_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/errors.hpp"

namespace vantrell::model {
namespace {

// Stop bits are doubled so that one and a half fits an int: 1 is 2, 1.5 is 3 and 2 is 4. The last
// three arguments are timeouts in milliseconds.
SerialSettings settings(int port, int speed, char parity, int dataBits, int stopBitsTimesTwo, int cts, int dsr,
                        int cd) {
    return SerialSettings{port, speed, parity, dataBits, stopBitsTimesTwo, cts, dsr, cd};
}

struct GoodCase {
    std::string text;
    SerialSettings expected;
};

// The quotes make blanks at either end of the text visible in a failure.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class OpenTextAcceptsTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(OpenTextAcceptsTest, Parses) {
    const SerialSettings parsed = parseOpenText(GetParam().text);
    const SerialSettings& want = GetParam().expected;
    // Comparing field by field makes a failure name the setting that differs.
    EXPECT_EQ(parsed.port, want.port);
    EXPECT_EQ(parsed.speed, want.speed);
    EXPECT_EQ(parsed.parity, want.parity);
    EXPECT_EQ(parsed.dataBits, want.dataBits);
    EXPECT_EQ(parsed.stopBitsTimesTwo, want.stopBitsTimesTwo);
    EXPECT_EQ(parsed.ctsTimeoutMs, want.ctsTimeoutMs);
    EXPECT_EQ(parsed.dsrTimeoutMs, want.dsrTimeoutMs);
    EXPECT_EQ(parsed.cdTimeoutMs, want.cdTimeoutMs);
}

// Where a field is empty or left out, the rows expect 300, E, 7 and, at this speed, one stop bit.
// CS and DS default to 1000 when absent but mean 0 when written without a number, so "CS" alone is
// not the same as no CS. Blanks around a field are dropped.
INSTANTIATE_TEST_SUITE_P(
    Fields, OpenTextAcceptsTest,
    ::testing::Values(GoodCase{"COM1:2400,N,8,1,CS,DS,CD", settings(1, 2400, 'N', 8, 2, 0, 0, 0)},
                      GoodCase{"COM2:19200,E,7,1,CS,DS,CD", settings(2, 19200, 'E', 7, 2, 0, 0, 0)},
                      GoodCase{"COM1:2400", settings(1, 2400, 'E', 7, 2, 1000, 1000, 0)},
                      GoodCase{"COM3:", settings(3, 300, 'E', 7, 2, 1000, 1000, 0)},
                      GoodCase{"COM4:,N,8,1,CS,DS,CD", settings(4, 300, 'N', 8, 2, 0, 0, 0)},
                      GoodCase{"COM1:9600,O,5,2", settings(1, 9600, 'O', 5, 4, 1000, 1000, 0)},
                      GoodCase{"COM1:1200,M,6,1.5", settings(1, 1200, 'M', 6, 3, 1000, 1000, 0)},
                      GoodCase{"COM1:4800,S", settings(1, 4800, 'S', 7, 2, 1000, 1000, 0)},
                      GoodCase{"COM1:,,,", settings(1, 300, 'E', 7, 2, 1000, 1000, 0)},
                      GoodCase{"COM1: 2400 , N , 8 , 1 , CS ", settings(1, 2400, 'N', 8, 2, 0, 1000, 0)},
                      GoodCase{"COM1:02400", settings(1, 2400, 'E', 7, 2, 1000, 1000, 0)}));

// The rates of fast modems and adapters: whether a port can run at one is
// the port's to say when it is opened.
INSTANTIATE_TEST_SUITE_P(FastSpeeds, OpenTextAcceptsTest,
                         ::testing::Values(GoodCase{"COM1:38400,N,8,1,CS,DS,CD",
                                                    settings(1, 38400, 'N', 8, 2, 0, 0, 0)},
                                           GoodCase{"COM2:57600", settings(2, 57600, 'E', 7, 2, 1000, 1000, 0)},
                                           GoodCase{"COM1:115200,N,8", settings(1, 115200, 'N', 8, 2, 1000, 1000, 0)},
                                           GoodCase{"COM1:921600,N,8", settings(1, 921600, 'N', 8, 2, 1000, 1000, 0)}));

TEST(LineFieldsTest, AreTheOpenTextAfterThePortWithNoPort) {
    const SerialSettings fields = parseLineFields("38400,N,8,1,CS,DS,CD");
    SerialSettings want = parseOpenText("COM1:38400,N,8,1,CS,DS,CD");
    // Port 0 stands for no port and is the only difference allowed between the two results.
    want.port = 0;
    EXPECT_EQ(fields, want);
    EXPECT_THROW(parseLineFields("33600,N,8,1"), RunTimeError);
}

// An empty stop bit field counts as not given: "110,,," expects two stop bits (4), while "110,,,1"
// expects one (2). The switch lies between the tested speeds 110 and 150.
INSTANTIATE_TEST_SUITE_P(StopBitDefault, OpenTextAcceptsTest,
                         ::testing::Values(
                             // Two stop bits by default at 110 and below; an explicit value wins.
                             GoodCase{"COM1:75", settings(1, 75, 'E', 7, 4, 1000, 1000, 0)},
                             GoodCase{"COM1:110", settings(1, 110, 'E', 7, 4, 1000, 1000, 0)},
                             GoodCase{"COM1:150", settings(1, 150, 'E', 7, 2, 1000, 1000, 0)},
                             GoodCase{"COM1:110,,,", settings(1, 110, 'E', 7, 4, 1000, 1000, 0)},
                             GoodCase{"COM1:110,,,1", settings(1, 110, 'E', 7, 2, 1000, 1000, 0)}));

// CS, DS and CD may come in a different order, and 65535 is the largest value tested as accepted.
// Options such as RS, LF and RB512 are accepted but change none of the eight settings compared.
INSTANTIATE_TEST_SUITE_P(
    Options, OpenTextAcceptsTest,
    ::testing::Values(GoodCase{"COM1:2400,N,8,1,CS500,DS0,CD65535", settings(1, 2400, 'N', 8, 2, 500, 0, 65535)},
                      GoodCase{"COM1:2400,N,8,1,CD,DS,CS", settings(1, 2400, 'N', 8, 2, 0, 0, 0)},
                      GoodCase{"COM1:2400,N,8,1,CD250", settings(1, 2400, 'N', 8, 2, 1000, 1000, 250)},
                      GoodCase{"COM1:2400,N,8,1,RS,BIN,ASC,LF,OP,OP100,RB512,TB512",
                               settings(1, 2400, 'N', 8, 2, 1000, 1000, 0)},
                      // An option ends the leading fields early; the rest keep their defaults.
                      GoodCase{"COM1:2400,CS0", settings(1, 2400, 'E', 7, 2, 0, 1000, 0)},
                      GoodCase{"COM1:2400,N,DS", settings(1, 2400, 'N', 7, 2, 1000, 0, 0)},
                      GoodCase{"COM2:CD", settings(2, 300, 'E', 7, 2, 1000, 1000, 0)}));

class OpenTextRejectsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OpenTextRejectsTest, IsError64) {
    try {
        parseOpenText(GetParam());
        // Reached only when the parser returns instead of throwing; without it, an accepted text
        // would pass the test unnoticed.
        ADD_FAILURE() << "accepted \"" << GetParam() << '"';
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, model::kBadFileName) << '"' << GetParam() << '"';
    }
}

// The device must be COM in capitals, one digit from 1 to 4 and a colon. A blank in front is
// refused, although blanks around later fields are accepted.
INSTANTIATE_TEST_SUITE_P(Device, OpenTextRejectsTest,
                         ::testing::Values("", "COM5:2400", "COM0:", "COM1", "com1:2400", "COM:2400",
                                           "COM12:", " COM1:2400", "LPT1:", "COM1;2400"));

// Fields are also checked against each other. "2400,,8" fails because the empty parity means E,
// and E with 8 data bits is refused, while N with 8 is accepted. The 20-digit speed is too large
// for a 64-bit integer and must give the same error, not a wrapped value.
INSTANTIATE_TEST_SUITE_P(Fields, OpenTextRejectsTest,
                         ::testing::Values("COM1:38401", "COM1:33600", "COM1:1843200", "COM1:2401", "COM1:0",
                                           "COM1:-300", "COM1:2400.0", "COM1:99999999999999999999", "COM1:24 00",
                                           "COM1:2400,X", "COM1:2400,n", "COM1:2400,NE", "COM1:2400,E,8",
                                           "COM1:2400,,8", "COM1:2400,O,8", "COM1:2400,N,9", "COM1:2400,N,4",
                                           "COM1:2400,N,8,3", "COM1:2400,N,8,0", "COM1:2400,N,8,1.0",
                                           "COM1:2400,N,8,1,2"));

// CS65536 is one above the accepted limit. An empty option is an error, so a comma after the
// fourth field fails, unlike the empty leading fields in "COM1:,,,". Once an option has appeared
// the leading fields are closed, so the N in "CS,N" is refused. RB and TB need a number, while RS
// must not have one.
INSTANTIATE_TEST_SUITE_P(Options, OpenTextRejectsTest,
                         ::testing::Values("COM1:2400,N,8,1,ZZ", "COM1:2400,N,8,1,cs", "COM1:2400,N,8,1,CS65536",
                                           "COM1:2400,N,8,1,CS-1", "COM1:2400,N,8,1,CS 100", "COM1:2400,N,8,1,CSX",
                                           "COM1:2400,N,8,1,RS5", "COM1:2400,N,8,1,RB", "COM1:2400,N,8,1,TB",
                                           "COM1:2400,N,8,1,", "COM1:2400,N,8,1,,CS", "COM1:2400,CS,N",
                                           "COM1:2400,N,8,1,C"));

}  // namespace
}  // namespace vantrell::model
