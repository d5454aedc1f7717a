/*
 * Exercises HotKeyEngine, which sends each press one of two ways: a press that matches a trapped
 * key number waits for its handler, any other goes into a buffer emptied by readKey. The fixture
 * binds a logging handler to each key number, so a test sets traps, definitions or key texts,
 * feeds presses, and compares the log with what is left to read. Handlers run only inside
 * runPending, which stands for a step boundary and may be called again from within a handler. The
 * later tests bind handlers of their own to check nesting, disabling, exceptions and rebinding.
 */
#include "runtime/hot_key_engine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "model/errors.hpp"
#include "support/pc_keys.hpp"

namespace vantrell::runtime {

using model::PcKey;
using model::RunTimeError;
namespace scan = model::scan;
namespace shift = model::shift;
namespace {

using vantrell::testing::extendedKey;
using vantrell::testing::functionKey;
using vantrell::testing::letterKey;

// Sets a grey cursor key apart from its keypad twin: with this bit the same scan code no longer
// matches keys 11 to 14, but a user key can ask for it.
constexpr std::uint8_t kGrey = shift::kExtended;

// Every key number bound to a handler that logs it.
class HotKeyEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Binding alone traps nothing, so a test still chooses its keys with trapOn. The handler
        // copies n because the loop variable is gone by the time it runs.
        for (int n = 1; n <= HotKeyEngine::kKeys; ++n) engine.bind(n, [this, n] { ran.push_back(n); });
    }

    // Every handler run so far, after one more press and a step boundary.
    std::vector<int> runAfter(const PcKey& key) {
        engine.press(key);
        engine.runPending();
        return ran;
    }

    HotKeyEngine engine;
    // Grows over a whole test; a test that wants only the latest runs clears it first.
    std::vector<int> ran;
};

// ---------------------------------------------------------------------------
// Which key number a press matches.

struct MatchCase {
    // Also becomes the GoogleTest parameter name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    int keyNumber;
    PcKey press;
    bool matches;
    // A case that leaves these out gets zeros, and a zero userScan makes the test skip
    // defineUserKey.
    std::uint8_t userShift = 0, userScan = 0;  // definition for keys 15..26
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

// Function keys match under any shift state listed here, and keypad cursor keys ignore Num Lock
// and Ctrl. User keys compare the shift state exactly: a key defined as Alt+D refuses Alt+D with
// Num Lock on. The last case presses scan 0 with shift 0, which a key with no definition must not
// take for its own zeros.
const MatchCase kMatchCases[] = {
    {"F1_plain", 1, functionKey(1), true},
    {"F1_shifted", 1, functionKey(1, shift::kLeftShift), true},
    {"F1_ctrl_alt", 1, functionKey(1, shift::kCtrl | shift::kAlt), true},
    {"F10", 10, functionKey(10), true},
    {"F10_trap_ignores_F1", 10, functionKey(1), false},
    {"keypad_up", 11, extendedKey(scan::kUp), true},
    {"keypad_up_num_lock", 11, extendedKey(scan::kUp, shift::kNumLock), true},
    {"keypad_up_ctrl", 11, extendedKey(scan::kUp, shift::kCtrl, 141), true},
    {"grey_up_is_not_keypad", 11, extendedKey(scan::kUp, kGrey), false},
    {"keypad_left", 12, extendedKey(scan::kLeft), true},
    {"keypad_right", 13, extendedKey(scan::kRight), true},
    {"keypad_down", 14, extendedKey(scan::kDown), true},
    {"keypad_down_ignores_up", 14, extendedKey(scan::kUp), false},
    {"user_alt_d", 15, extendedKey(scan::kD, shift::kAlt), true, shift::kAlt, scan::kD},
    {"user_alt_d_not_plain_d", 15, PcKey{"d", scan::kD, 0}, false, shift::kAlt, scan::kD},
    {"user_alt_d_not_alt_shift_d", 15, extendedKey(scan::kD, shift::kAlt | shift::kLeftShift), false, shift::kAlt,
     scan::kD},
    {"user_alt_d_not_with_num_lock", 15, extendedKey(scan::kD, shift::kAlt | shift::kNumLock), false, shift::kAlt,
     scan::kD},
    {"user_grey_ctrl_up", 26, extendedKey(scan::kUp, kGrey | shift::kCtrl, 141), true, kGrey | shift::kCtrl, scan::kUp},
    {"user_key_never_defined", 20, PcKey{"\x82", 0, 0}, false},
};

class HotKeyMatchTest : public HotKeyEngineTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(HotKeyMatchTest, TrappedKeyRunsOrKeyReachesTheBuffer) {
    const MatchCase& c = GetParam();
    if (c.keyNumber >= 15 && c.userScan != 0) engine.defineUserKey(c.keyNumber, c.userShift, c.userScan);
    engine.trapOn(c.keyNumber);

    if (c.matches) {
        EXPECT_EQ(runAfter(c.press), std::vector<int>{c.keyNumber});
        EXPECT_FALSE(engine.hasKey()) << "a trapped press is swallowed";
    } else {
        EXPECT_TRUE(runAfter(c.press).empty());
        EXPECT_EQ(engine.readKey(), c.press.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, HotKeyMatchTest, ::testing::ValuesIn(kMatchCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Both traps match plain F1. Key 15 is trapped first, so the result shows that the number decides
// and not the order of trapping.
TEST_F(HotKeyEngineTest, LowestTrappedKeyNumberWins) {
    engine.defineUserKey(15, 0, 59);  // plain F1 as a user key too
    engine.trapOn(15);
    engine.trapOn(1);
    EXPECT_EQ(runAfter(functionKey(1)), std::vector<int>{1});

    // runAfter returns the whole log, so the 1 from the first press has to go before the second
    // comparison.
    ran.clear();
    engine.trapOff(1);
    EXPECT_EQ(runAfter(functionKey(1)), std::vector<int>{15});
}

TEST_F(HotKeyEngineTest, TrapOffSendsTheKeyThroughReadKey) {
    engine.trapOn(3);
    engine.trapOff(3);
    EXPECT_TRUE(runAfter(functionKey(3)).empty());
    // The length is given because the text starts with a zero byte, where a plain literal would
    // end. F1 gives ';' (59) as second byte, so F3 gives '=' (61).
    EXPECT_EQ(engine.readKey(), std::string("\0=", 2));
    EXPECT_EQ(engine.readKey(), "");
}

// Presses taken from the terminal in one read reach the engine together,
// before the next step boundary; each is a press of its own.
TEST_F(HotKeyEngineTest, EveryPressBeforeARunRunsItsHandler) {
    engine.trapOn(2);
    engine.trapOn(3);
    engine.press(functionKey(2));
    engine.press(functionKey(2, shift::kLeftShift));
    engine.press(functionKey(3));
    engine.press(functionKey(2));
    engine.runPending();
    // Press order is kept even for repeats: the second press of key 2 is not merged with the
    // first, and the last one runs after key 3.
    EXPECT_EQ(ran, (std::vector<int>{2, 2, 3, 2}));
    engine.runPending();
    EXPECT_EQ(ran.size(), 4u) << "nothing is left pending";
}

TEST_F(HotKeyEngineTest, PendingKeysRunInPressOrder) {
    engine.trapOn(2);
    engine.trapOn(3);
    engine.press(functionKey(3));
    engine.press(functionKey(2));
    engine.runPending();
    EXPECT_EQ(ran, (std::vector<int>{3, 2}));
}

TEST_F(HotKeyEngineTest, PendingKeyWithoutHandlerIsDropped) {
    engine.bind(4, nullptr);
    engine.trapOn(4);
    engine.press(functionKey(4));
    // The trap alone decides that the press is swallowed; having no handler does not send it back
    // to the buffer.
    EXPECT_FALSE(engine.hasKey());
    engine.runPending();

    engine.bind(4, [this] { ran.push_back(4); });
    engine.runPending();
    EXPECT_TRUE(ran.empty()) << "the dropped press does not come back";
}

// ---------------------------------------------------------------------------
// Key texts and reading.

TEST_F(HotKeyEngineTest, KeyTextReplacesOnlyTheUnshiftedFunctionKey) {
    engine.setKeyText(8, "\x1b");
    engine.press(functionKey(8));
    engine.press(functionKey(8, shift::kLeftShift));
    // kF1 + 7 is the scan code of F8, and 101 is the code of 'e', the second byte read back below.
    engine.press(extendedKey(scan::kF1 + 7, shift::kCtrl, 101));
    engine.press(functionKey(8, shift::kNumLock | shift::kCapsLock));
    EXPECT_EQ(engine.readKey(), "\x1b");
    EXPECT_EQ(engine.readKey(), std::string("\0B", 2));
    EXPECT_EQ(engine.readKey(), std::string("\0e", 2));
    EXPECT_EQ(engine.readKey(), "\x1b") << "lock keys are not Shift";
    EXPECT_FALSE(engine.hasKey());
}

TEST_F(HotKeyEngineTest, LongKeyTextIsReadOneCharacterAtATime) {
    engine.setKeyText(1, "DIR\r");
    engine.press(functionKey(1));
    // Typed after F1, so it must come out only when all four characters of the key text have been
    // read.
    engine.press(letterKey('x'));
    std::vector<std::string> reads;
    while (engine.hasKey()) reads.push_back(engine.readKey());
    EXPECT_EQ(reads, (std::vector<std::string>{"D", "I", "R", "\r", "x"}));
}

TEST_F(HotKeyEngineTest, EmptyKeyTextRestoresTheExtendedKey) {
    engine.setKeyText(5, "help");
    engine.setKeyText(5, "");
    engine.press(functionKey(5));
    // F5 is four past F1, and 59 + 4 is 63, the code of '?'.
    EXPECT_EQ(engine.readKey(), std::string("\0?", 2));
}

TEST_F(HotKeyEngineTest, TrappedFunctionKeyIgnoresItsText) {
    engine.setKeyText(8, "\x1b");
    engine.trapOn(8);
    EXPECT_EQ(runAfter(functionKey(8)), std::vector<int>{8});
    EXPECT_FALSE(engine.hasKey());
}

// ---------------------------------------------------------------------------
// Running handlers.

// Presses made while the key's handler runs count as one further run; the
// presses made before it each count.
TEST_F(HotKeyEngineTest, KeyPressedDuringItsOwnRunRunsExactlyOnceMore) {
    // With one press before, the first run makes three more, which count as one: 2 runs. With two
    // before, the second is still owed as well: 3 runs.
    struct Case {
        int pressesBefore;
        int expectedRuns;
    };
    for (const Case c : {Case{1, 2}, Case{2, 3}}) {
        SCOPED_TRACE(c.pressesBefore);
        int runs = 0;
        engine.trapOn(1);
        // Replaces the handler of the previous round, which refers to a counter that no longer
        // exists, so this must come before the next press.
        engine.bind(1, [&] {
            ++runs;
            // Only the first run presses again; otherwise each run would ask for another.
            if (runs == 1) {
                for (int i = 0; i < 3; ++i) engine.press(functionKey(1));
                engine.runPending();  // a step boundary inside the handler: key 1 is held
                EXPECT_EQ(runs, 1);
            }
        });
        for (int i = 0; i < c.pressesBefore; ++i) engine.press(functionKey(1));
        engine.runPending();
        EXPECT_EQ(runs, c.expectedRuns);
        engine.runPending();
        EXPECT_EQ(runs, c.expectedRuns) << "nothing is left pending";
    }
}

TEST_F(HotKeyEngineTest, OtherKeyInterruptsARunningHandler) {
    std::vector<std::string> log;
    engine.trapOn(1);
    engine.trapOn(2);
    engine.bind(1, [&] {
        log.push_back("A begins");
        engine.press(functionKey(2));
        // Key 1 is held while its handler runs, but key 2 is not, so B runs to its end inside this
        // call.
        engine.runPending();
        log.push_back("A ends");
    });
    engine.bind(2, [&] { log.push_back("B"); });
    engine.press(functionKey(1));
    engine.runPending();
    EXPECT_EQ(log, (std::vector<std::string>{"A begins", "B", "A ends"}));
}

TEST_F(HotKeyEngineTest, DisabledEngineRecordsPressesButRunsNothing) {
    engine.trapOn(6);
    engine.setEnabled(false);
    engine.press(functionKey(6));
    engine.runPending();
    EXPECT_TRUE(ran.empty());
    // Disabling stops the runs but not the trapping: the press is kept for its handler and never
    // reaches the buffer.
    EXPECT_FALSE(engine.hasKey());

    engine.setEnabled(true);
    engine.runPending();
    EXPECT_EQ(ran, std::vector<int>{6});
}

TEST_F(HotKeyEngineTest, HandlerThatDisablesStopsFurtherRuns) {
    engine.trapOn(1);
    engine.trapOn(2);
    engine.bind(1, [this] {
        ran.push_back(1);
        // The engine has to look at this flag before each handler, not just on entering
        // runPending, or key 2 would still run in the same call.
        engine.setEnabled(false);
    });
    engine.press(functionKey(1));
    engine.press(functionKey(2));
    engine.runPending();
    EXPECT_EQ(ran, std::vector<int>{1});
    engine.setEnabled(true);
    engine.runPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "the second press was kept";
}

TEST_F(HotKeyEngineTest, ThrowingHandlerIsNoLongerRunning) {
    int runs = 0;
    engine.trapOn(7);
    engine.bind(7, [&] {
        ++runs;
        throw RunTimeError{model::kDeviceIoError};
    });
    engine.press(functionKey(7));
    EXPECT_THROW(engine.runPending(), RunTimeError);

    // The exception leaves through runPending, so the running mark must be cleared on that path
    // too for this press to run.
    engine.press(functionKey(7));
    EXPECT_THROW(engine.runPending(), RunTimeError) << "a key left marked running would be held forever";
    EXPECT_EQ(runs, 2);
}

TEST_F(HotKeyEngineTest, HandlerMayRebindItsOwnKey) {
    int runs = 0;
    engine.trapOn(1);
    engine.bind(1, [&] {
        engine.bind(1, nullptr);
        // Uses the handler's capture after the bind has replaced the handler, so the engine must
        // keep the running function alive until it returns.
        ++runs;
    });
    engine.press(functionKey(1));
    engine.runPending();
    EXPECT_EQ(runs, 1);
}

TEST_F(HotKeyEngineTest, ResetDropsEverything) {
    engine.defineUserKey(15, shift::kAlt, scan::kD);
    engine.trapOn(1);
    engine.trapOn(15);
    engine.setKeyText(2, "text");
    engine.press(functionKey(1));
    engine.press(letterKey('q'));

    engine.reset();
    EXPECT_FALSE(engine.hasKey());
    // Binding and trapping again makes the check count: with no handler or trap, a press that
    // survived the reset would go unnoticed.
    engine.bind(1, [this] { ran.push_back(1); });
    engine.trapOn(1);
    engine.runPending();
    EXPECT_TRUE(ran.empty()) << "the press before the reset is gone";
    engine.reset();

    // Key 15 is trapped again without a definition, and the trap on key 1 stays off, so all three
    // presses below must reach the buffer. F2 gives its extended text, not the "text" set earlier.
    engine.trapOn(15);
    engine.press(functionKey(1));
    engine.press(functionKey(2));
    engine.press(extendedKey(scan::kD, shift::kAlt));
    engine.runPending();
    EXPECT_TRUE(ran.empty()) << "handlers are gone too";
    EXPECT_EQ(engine.readKey(), std::string("\0;", 2));
    EXPECT_EQ(engine.readKey(), std::string("\0<", 2));
    EXPECT_EQ(engine.readKey(), std::string("\0 ", 2)) << "the user key definition is gone";
}

TEST(HotKeyEngineErrors, KeyNumbersOutOfRangeAreIllegalFunctionCalls) {
    HotKeyEngine engine;
    // Each call is outside its range, mostly by one: 1 to 26 for traps and handlers, 15 to 26 for
    // user keys, 1 to 10 for key texts.
    const std::vector<std::function<void()>> calls = {
        [&] { engine.trapOn(0); },
        [&] { engine.trapOn(27); },
        [&] { engine.trapOff(-1); },
        [&] { engine.bind(27, [] {}); },
        [&] { engine.defineUserKey(14, 0, 30); },
        [&] { engine.defineUserKey(27, 0, 30); },
        [&] { engine.setKeyText(0, "x"); },
        [&] { engine.setKeyText(11, "x"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            // Reached only when the call returned normally. It records the failure without leaving
            // the loop, so the remaining calls are still tried.
            ADD_FAILURE() << "call " << i << " did not throw";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, model::kIllegalFunctionCall) << "call " << i;
        }
    }
}

}  // namespace
}  // namespace vantrell::runtime
