// The console's side of a session, against a scripted system: what it sends
// the door, what it draws and says, and how it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console_client.hpp"
#include "model/console_protocol.hpp"
#include "model/pc_screen.hpp"
#include "support/pc_keys.hpp"

namespace vantrell::testing {
namespace {

namespace protocol = model::console;
using protocol::FrameType;
using console::runConsole;
using runtime::ConsoleConnection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One thing that happens while the console waits.
struct Step {
    // Door and Terminal carry bytes for readDoor and readTerminal, while DoorCloses and
    // TerminalGone make those same reads return nullopt. Quiet is never delivered: wait() takes it
    // off the script and lets its time limit pass instead.
    enum class Kind { Door, DoorCloses, Terminal, TerminalGone, Signal, Quiet } kind;
    std::string bytes;
    // Read only for a Signal step; the other makers leave it 0, which takeSignal() also returns
    // when no signal is pending.
    int signal = 0;
};

Step fromDoor(std::string bytes) { return {Step::Kind::Door, std::move(bytes)}; }
Step doorCloses() { return {Step::Kind::DoorCloses, {}}; }
Step typed(std::string bytes) { return {Step::Kind::Terminal, std::move(bytes)}; }
Step signalled(int number) { return {Step::Kind::Signal, {}, number}; }
// Nothing happens for as long as the console waits.
Step quiet() { return {Step::Kind::Quiet, {}}; }

std::string frame(FrameType type, const std::string& payload = {}) { return protocol::encodeFrame(type, payload); }

// The text starts at the top left of a fresh screen, so it ends up in row 1, the one row show()
// logs.
model::PcScreen screenReading(const std::string& text) {
    model::PcScreen screen;
    screen.write(text, false);
    return screen;
}

// A whole Screen frame as the door would send it; the text passed here comes back in the log as
// "show: <text>" once the console has decoded and drawn it.
std::string screenFrame(const std::string& text) {
    return frame(FrameType::Screen, protocol::encodeScreen(screenReading(text)));
}

std::string welcome() { return frame(FrameType::Welcome, protocol::encodeWelcome()); }

// Each wait delivers the next step; with nothing left the time asked for
// passes, and a wait without a limit fails the test.
class ScriptedConsole final : public runtime::ConsoleSystem {
public:
    bool terminal = true;
    ConsoleConnection connection{ConsoleConnection::Outcome::Connected, {}};
    // Taken from the front by wait(), one step a call, so the order here is the order in which the
    // console sees things happen.
    std::deque<Step> script;
    bool showWorks = true;
    bool doorStoppedReading = false;  // sends fail, what the door sent is still there

    // What happened, in order: "notice: ...", "show: <row 1>", "bell",
    // "shell", "restore".
    std::vector<std::string> log;
    // The raw bytes of all successful sends joined together; a send that fails adds nothing.
    // framesSent() splits them into frames again.
    std::string sent;
    std::string connectedTo;
    // The only clock the console sees. It moves in wait() alone, by 1 for a delivered step or by
    // the whole limit when nothing arrives, so timing checks are exact and no test really sleeps.
    std::int64_t now = 100'000;

    bool hasTerminal() const override { return terminal; }
    ConsoleConnection connect(const std::string& socketPath) override {
        connectedTo = socketPath;
        return connection;
    }
    // Delivers at most one step a call and reports which source is ready; the console then fetches
    // the content through readDoor(), readTerminal() or takeSignal(). A negative maxMillis means
    // no time limit.
    Ready wait(int maxMillis, bool watchTerminal) override {
        Ready ready;
        // Terminal steps are held back while the console is not watching the terminal. Such a step
        // stays at the front, and the steps behind it wait too, until a call with watchTerminal
        // set.
        const bool terminalStep = !script.empty() && (script.front().kind == Step::Kind::Terminal ||
                                                      script.front().kind == Step::Kind::TerminalGone);
        const bool quietStep = !script.empty() && script.front().kind == Step::Kind::Quiet;
        // Removed before the test below, so one Quiet step uses up exactly one wait and the step
        // after it comes with the next call.
        if (quietStep) script.pop_front();
        if (script.empty() || quietStep || (terminalStep && !watchTerminal)) {
            // A real system would block here for good; throwing turns that hang into a test
            // failure. A held-back terminal step or a Quiet one gets here as well when the wait
            // has no limit.
            if (maxMillis < 0) throw std::logic_error("the console waits for ever with nothing scripted");
            now += maxMillis;
            return ready;
        }
        // Kept after it leaves the script, because the read that follows takes its bytes, or its
        // end of stream, from here.
        current_ = script.front();
        script.pop_front();
        now += 1;
        // Stamped after the clock has moved, so restoredAt - deliveredAt is just the time the
        // console waited after the last step.
        deliveredAt = now;
        switch (current_.kind) {
            case Step::Kind::Door:
            case Step::Kind::DoorCloses: ready.door = true; break;
            case Step::Kind::Terminal:
            case Step::Kind::TerminalGone: ready.terminal = true; break;
            case Step::Kind::Signal:
                // Stored apart from current_, so the number is still there for takeSignal() even
                // if another step is delivered first.
                signal_ = current_.signal;
                ready.signal = true;
                break;
            case Step::Kind::Quiet: break;
        }
        return ready;
    }
    // nullopt means the connection is gone, an empty string that nothing more is there for now.
    // The exchange empties the step, so a second read in the same round does not hand out the same
    // bytes again.
    std::optional<std::string> readDoor() override {
        if (closed_ || current_.kind == Step::Kind::DoorCloses) return std::nullopt;
        return std::exchange(current_.bytes, {});
    }
    // Fails after closeDoor() or when the door has stopped reading. Only sending is affected by
    // doorStoppedReading: readDoor() still gives what the script holds.
    bool sendDoor(std::string_view bytes) override {
        if (closed_ || doorStoppedReading) return false;
        sent.append(bytes);
        return true;
    }
    void closeDoor() override { closed_ = true; }
    std::optional<std::string> readTerminal() override {
        if (current_.kind == Step::Kind::TerminalGone) return std::nullopt;
        return std::exchange(current_.bytes, {});
    }
    std::int64_t steadyMillis() override { return now; }
    bool show(const model::PcScreen& screen) override {
        std::string row = screen.rowText(1);
        // Cuts the padding off the row. For a row of blanks find_last_not_of gives npos, and npos
        // + 1 wraps to 0, so the whole row is erased and the entry is "show: ".
        row.erase(row.find_last_not_of(' ') + 1);
        log.push_back("show: " + row);
        // The attempt is logged even when showWorks is false, so a failed draw still leaves its
        // "show:" entry.
        return showWorks;
    }
    void bell() override { log.push_back("bell"); }
    void runShell() override { log.push_back("shell"); }
    void restoreTerminal() override {
        log.push_back("restore");
        // Keeps the time of the latest call, which the linger tests compare with deliveredAt.
        restoredAt = now;
    }
    void notice(const std::string& line) override { log.push_back("notice: " + line); }
    // Hands a signal out once; later calls give 0 until the next Signal step.
    int takeSignal() override { return std::exchange(signal_, 0); }

    // The frames the console sent, in order.
    std::vector<protocol::Frame> framesSent() const {
        // A new reader each time, fed everything from the first byte, so this can be called
        // repeatedly and does not change `sent`.
        protocol::FrameReader reader;
        reader.feed(sent);
        std::vector<protocol::Frame> frames;
        while (auto next = reader.next()) frames.push_back(*next);
        // The console's own output must parse too: a malformed frame fails the test even where the
        // test looks only at the keys or types.
        EXPECT_FALSE(reader.broken());
        return frames;
    }
    std::vector<model::PcKey> keysSent() const {
        std::vector<model::PcKey> keys;
        for (const protocol::Frame& f : framesSent()) {
            if (f.type != FrameType::Key) continue;
            const std::optional<model::PcKey> key = protocol::decodeKey(f.payload);
            // A key that does not decode fails the test but not by a crash: it is left out and the
            // rest are still collected.
            EXPECT_TRUE(key.has_value());
            if (key) keys.push_back(*key);
        }
        return keys;
    }
    std::vector<FrameType> typesSent() const {
        std::vector<FrameType> types;
        for (const protocol::Frame& f : framesSent()) types.push_back(f.type);
        return types;
    }

    // -1 until restoreTerminal() is called; the clock starts at 100000, so no real time can be
    // mistaken for it.
    std::int64_t restoredAt = -1;
    std::int64_t deliveredAt = -1;  // when the last scripted step happened

private:
    // An empty Door step, so a read before the first wait finds nothing rather than a closed
    // connection.
    Step current_{Step::Kind::Door, {}};
    int signal_ = 0;
    bool closed_ = false;
};

const std::string kAttached = "notice: vantrell: watching the door in /bbs/node3; Ctrl-] detaches";

TEST(ConsoleSession, AttachesShowsTheDoorSendsKeysAndEndsWithTheDoor) {
    ScriptedConsole system;
    // The quiet step is what turns the lone ESC into a key: the wait after it runs to its limit
    // with no further byte. The first ESC arrives together with "[A" and becomes the one grey Up
    // key.
    system.script = {fromDoor(welcome() + screenFrame("Night Owl BBS")),
                     typed("\x1b[A"),
                     typed("\x1b"),  // a lone ESC is the ESC key once its time is up
                     quiet(),
                     fromDoor(frame(FrameType::Bell) + screenFrame("Jane Caller")),
                     fromDoor(frame(FrameType::End))};

    EXPECT_EQ(runConsole(system, "/bbs/node3"), 0);

    EXPECT_EQ(system.connectedTo, "/bbs/node3/vantrell.sock");
    const std::vector<protocol::Frame> frames = system.framesSent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].type, FrameType::Hello);
    EXPECT_EQ(protocol::decodeHello(frames[0].payload), protocol::kVersion);
    EXPECT_THAT(system.keysSent(), ElementsAre(greyUp(), model::PcKey{"\x1b", 1, 0}));
    // The whole log in order: the notice comes before the first drawing, and the closing notice
    // only after the terminal has been restored.
    EXPECT_THAT(system.log, ElementsAre(kAttached, "show: Night Owl BBS", "bell", "show: Jane Caller", "restore",
                                        "notice: vantrell: the door in /bbs/node3 has ended"));
}

TEST(ConsoleSession, TheLastScreenStaysUpForAMomentOnceTheDoorEndsOrGoesAway) {
    // An End frame and a closed connection must both linger; only the words of the final notice
    // differ.
    for (const Step& last : {fromDoor(frame(FrameType::End)), doorCloses()}) {
        ScriptedConsole system;
        system.script = {fromDoor(welcome() + screenFrame("Night Owl BBS")), last};
        EXPECT_EQ(runConsole(system, "."), 0);
        // With the script used up the clock moves by the limits of the console's own waits, so
        // this difference is the time the last screen stayed up.
        EXPECT_GE(system.restoredAt - system.deliveredAt, console::kLingerMillis);
        EXPECT_LE(system.restoredAt - system.deliveredAt, console::kLingerMillis + 10);
        EXPECT_EQ(system.log.back(), last.kind == Step::Kind::DoorCloses
                                         ? "notice: vantrell: the door in this directory went away"
                                         : "notice: vantrell: the door in this directory has ended");
    }
}

TEST(ConsoleSession, AScreenIsDrawnOnlyOnceItHasArrivedWhole) {
    ScriptedConsole system;
    const std::string bytes = welcome() + screenFrame("Night Owl BBS") + screenFrame("Jane Caller");
    // One byte to a step, so each read ends inside a frame except at its last byte. A console that
    // drew or gave up on a partial frame would add entries to the log checked below.
    for (const char byte : bytes) system.script.push_back(fromDoor(std::string(1, byte)));
    system.script.push_back(fromDoor(frame(FrameType::End)));

    EXPECT_EQ(runConsole(system, "."), 0);

    EXPECT_THAT(system.log, ElementsAre("notice: vantrell: watching the door in this directory; Ctrl-] detaches",
                                        "show: Night Owl BBS", "show: Jane Caller", "restore",
                                        "notice: vantrell: the door in this directory has ended"));
}

TEST(ConsoleSession, CtrlRightBracketDetachesAtOnceAndSendsNothingAfterIt) {
    ScriptedConsole system;
    // The literal is split because a hex escape takes every hex digit after it: "\x1db" would be a
    // single escape, not Ctrl-] and then b. All three keys arrive in one read, so the b is already
    // at hand when the detach is seen.
    system.script = {fromDoor(welcome() + screenFrame("Night Owl BBS")), typed("a\x1d"
                                                                               "b")};

    EXPECT_EQ(runConsole(system, "/bbs/node3"), 0);

    EXPECT_THAT(system.keysSent(), ElementsAre(letterKey('a')));
    EXPECT_EQ(system.typesSent().back(), FrameType::Key) << "a detach just closes";
    EXPECT_LT(system.restoredAt - system.deliveredAt, console::kLingerMillis) << "leaving is at once";
    EXPECT_EQ(system.log.back(), "notice: vantrell: detached from the door in /bbs/node3; the door runs on");
}

// Anyone who owns the node directory can listen on its socket, so a shell
// request is honoured only as the answer to an Alt-D typed on this console.
TEST(ConsoleSession, AShellRunsOnlyInAnswerToThisConsolesOwnAltD) {
    const std::string shellRequest = frame(FrameType::ShellRequest);
    // `log` and `sent` are compared whole, so a shell too many, a missing redraw or a missing
    // ShellDone each fails the case. A request that is turned down still gets its ShellDone.
    struct Case {
        const char* what;
        std::vector<Step> script;
        std::vector<std::string> log;
        std::vector<FrameType> sent;
    };
    const Case cases[] = {
        {"Alt-D, then the request: the shell runs, is said done and the screen redrawn",
         {typed("\x1b"
                "d"),
          fromDoor(shellRequest)},
         {kAttached, "show: Night Owl BBS", "shell", "show: Night Owl BBS", "restore"},
         {FrameType::Hello, FrameType::Key, FrameType::ShellDone, FrameType::Key}},
        {"a request nobody asked for is answered without a shell",
         {fromDoor(shellRequest)},
         {kAttached, "show: Night Owl BBS", "restore"},
         {FrameType::Hello, FrameType::ShellDone, FrameType::Key}},
        {"one Alt-D answers one request only",
         {typed("\x1b"
                "d"),
          fromDoor(shellRequest + shellRequest)},
         {kAttached, "show: Night Owl BBS", "shell", "show: Night Owl BBS", "restore"},
         {FrameType::Hello, FrameType::Key, FrameType::ShellDone, FrameType::ShellDone, FrameType::Key}},
        {"Alt with Shift and D is no hot key and asks for no shell",
         {typed("\x1b"
                "D"),
          fromDoor(shellRequest)},
         {kAttached, "show: Night Owl BBS", "restore"},
         {FrameType::Hello, FrameType::Key, FrameType::ShellDone, FrameType::Key}},
        {"another key does not ask for a shell",
         {typed("d"), fromDoor(shellRequest)},
         {kAttached, "show: Night Owl BBS", "restore"},
         {FrameType::Hello, FrameType::Key, FrameType::ShellDone, FrameType::Key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedConsole system;
        system.script = {fromDoor(welcome() + screenFrame("Night Owl BBS"))};
        system.script.insert(system.script.end(), c.script.begin(), c.script.end());
        // The typed x comes after the requests and gives the last Key in every `sent` list, which
        // shows that the console still passes keys on. The signal then ends the run, with status
        // 128 + 15 = 143 and no closing notice.
        system.script.insert(system.script.end(), {typed("x"), signalled(15)});

        EXPECT_EQ(runConsole(system, "/bbs/node3"), 128 + 15);

        EXPECT_EQ(system.log, c.log);
        EXPECT_EQ(system.typesSent(), c.sent);
    }
}

// `said` need only be part of the last notice, so a case can name the whole message or just its
// telling words.
struct Failure {
    const char* what;
    std::vector<Step> script;
    std::string said;
    bool doorStoppedReading = false;
};

TEST(ConsoleSession, ADoorThatRefusesOrMisbehavesEndsTheConsoleWithStatusOne) {
    const std::string refusal = "vantrell: this door belongs to another user";
    // Payloads with a NUL in them are given their length, as the string would otherwise stop at
    // it: "\x02\x00" must arrive as two bytes to be read as version 2. The empty script of "never
    // answers" lets each wait time out until the console gives up.
    const std::vector<Failure> cases = {
        {"refused", {fromDoor(frame(FrameType::Refused, refusal))}, refusal},
        {"another version",
         {fromDoor(frame(FrameType::Welcome, std::string("\x02\x00", 2)))},
         "vantrell: this door speaks console version 2, the console speaks 1"},
        {"closed before answering", {doorCloses()}, "closed the connection without answering"},
        {"never answers", {}, "vantrell: the door in /n does not answer"},
        {"a screen before the welcome", {fromDoor(screenFrame("x"))}, "does not understand"},
        {"an unknown frame", {fromDoor(welcome() + screenFrame("x") + std::string("Z\0\0", 3))}, "does not understand"},
        {"a screen of the wrong size",
         {fromDoor(welcome() + frame(FrameType::Screen, std::string(100, ' ')))},
         "does not understand"},
        {"refused before the hello was read", {fromDoor(frame(FrameType::Refused, refusal))}, refusal, true},
        {"refused after the welcome",
         {fromDoor(welcome() + screenFrame("x") + frame(FrameType::Refused, refusal))},
         refusal},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedConsole system;
        system.script.assign(c.script.begin(), c.script.end());
        // Set for the one case in which sending fails while a refusal is already there to read;
        // the refusal must be reported, not the failed send.
        system.doorStoppedReading = c.doorStoppedReading;
        EXPECT_EQ(runConsole(system, "/n"), 1);
        ASSERT_FALSE(system.log.empty());
        EXPECT_THAT(system.log.back(), HasSubstr(c.said));
        EXPECT_EQ(system.log[system.log.size() - 2], "restore") << "the reason is given once the terminal is back";
    }
}

TEST(ConsoleSession, NoDoorToAttachToIsSaidClearlyWithStatusOne) {
    using Outcome = ConsoleConnection::Outcome;
    // The directory is given as "/n/": the messages repeat it as typed, while the socket path must
    // not get a second slash.
    const struct {
        ConsoleConnection connection;
        std::string said;
    } cases[] = {
        {{Outcome::NoDirectory, {}}, "vantrell: there is no directory /n/"},
        {{Outcome::Missing, {}}, "vantrell: no door is running in /n/ (there is no vantrell.sock)"},
        {{Outcome::NotASocket, {}}, "vantrell: no door is running in /n/ (its vantrell.sock is not a socket)"},
        {{Outcome::NobodyListening, {}}, "vantrell: no door is running in /n/ (nothing listens on its vantrell.sock)"},
        {{Outcome::Denied, {}}, "vantrell: the door in /n/ belongs to another user"},
        {{Outcome::NotItsOwner, "it runs as nobody; the directory belongs to bbs, vantrell.sock to bbs"},
         "vantrell: the door in /n/ is not run by its owner (it runs as nobody; the directory belongs to bbs, "
         "vantrell.sock to bbs)"},
        {{Outcome::Failed, "Too many open files"}, "vantrell: cannot reach the door in /n/: Too many open files"},
    };
    for (const auto& c : cases) {
        ScriptedConsole system;
        system.connection = c.connection;
        EXPECT_EQ(runConsole(system, "/n/"), 1);
        EXPECT_EQ(system.connectedTo, "/n/vantrell.sock");
        // The notice is the only entry: with no connection there is nothing to draw, so the
        // terminal is not taken over and needs no "restore".
        EXPECT_THAT(system.log, ElementsAre("notice: " + c.said));
        EXPECT_TRUE(system.sent.empty());
    }

    // A terminal is needed only once there is a door to watch.
    ScriptedConsole noTerminal;
    // The connection keeps its default, Connected, so the missing terminal is the only thing that
    // can stop this run.
    noTerminal.terminal = false;
    noTerminal.script = {fromDoor(welcome() + screenFrame("x"))};
    EXPECT_EQ(runConsole(noTerminal, "/n"), 1);
    EXPECT_THAT(noTerminal.log, ElementsAre("restore", HasSubstr("needs a terminal")));
}

TEST(ConsoleSession, ASignalOrATerminalThatWentAwayEndsTheConsoleAtOnce) {
    ScriptedConsole signalledConsole;
    signalledConsole.script = {fromDoor(welcome() + screenFrame("x")), signalled(1)};
    // 128 plus the signal number, here 1. "restore" as the last entry shows that no notice follows
    // it.
    EXPECT_EQ(runConsole(signalledConsole, "/n"), 129);
    EXPECT_EQ(signalledConsole.log.back(), "restore");

    ScriptedConsole gone;
    gone.script = {fromDoor(welcome() + screenFrame("x")), {Step::Kind::TerminalGone, {}}};
    // A terminal that went away counts as a normal end, status 0, and the last screen is not held
    // up as it is when the door ends.
    EXPECT_EQ(runConsole(gone, "/n"), 0);
    EXPECT_EQ(gone.log.back(), "restore");
    EXPECT_LT(gone.restoredAt - gone.deliveredAt, console::kLingerMillis);
}

TEST(ConsoleSession, ATerminalThatCannotBeDrawnOnEndsWithStatusOne) {
    ScriptedConsole system;
    // show() then returns false for the first screen, which must end the run with a reason instead
    // of going on undrawn.
    system.showWorks = false;
    system.script = {fromDoor(welcome() + screenFrame("x"))};
    EXPECT_EQ(runConsole(system, "/n"), 1);
    EXPECT_THAT(system.log.back(), HasSubstr("cannot be drawn on this terminal"));
}

}  // namespace
}  // namespace vantrell::testing
