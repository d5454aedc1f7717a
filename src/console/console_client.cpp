/*
 * Keeps one terminal attached to a running door and turns the way it ended into an exit status and
 * a last message. Session::run() connects, sends the hello and repeats step() until status_ is
 * set. Bytes from the door become frames that take() acts on; bytes from the terminal become keys
 * that sendKeys() passes on. Until the door's welcome is accepted a deadline runs, and only a
 * refusal or a welcome is understood. Handlers end the session by setting status_ rather than by
 * leaving run() themselves, so the terminal is restored in one place.
 */
#include "console/console_client.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/console_protocol.hpp"
#include "model/key_decoder.hpp"
#include "model/pc_screen.hpp"
#include "model/pc_key.hpp"

namespace vantrell::console {

namespace protocol = model::console;
using protocol::Frame;
using protocol::FrameType;
using runtime::ConsoleConnection;
using runtime::ConsoleSystem;

namespace {

std::string placeOf(const std::string& directory) { return directory == "." ? "this directory" : directory; }

std::string socketPathIn(const std::string& directory) {
    // Both "/bbs" and "/bbs/" give "/bbs/vantrell.sock".
    if (!directory.empty() && directory.back() == '/') return directory + "vantrell.sock";
    return directory + "/vantrell.sock";
}

std::string connectionFailure(const ConsoleConnection& connection, const std::string& place) {
    using Outcome = ConsoleConnection::Outcome;
    switch (connection.outcome) {
        case Outcome::NoDirectory: return "vantrell: there is no directory " + place;
        case Outcome::Missing: return "vantrell: no door is running in " + place + " (there is no vantrell.sock)";
        case Outcome::NotASocket:
            return "vantrell: no door is running in " + place + " (its vantrell.sock is not a socket)";
        case Outcome::NobodyListening:
            return "vantrell: no door is running in " + place + " (nothing listens on its vantrell.sock)";
        case Outcome::Denied: return "vantrell: the door in " + place + " belongs to another user";
        case Outcome::NotItsOwner:
            return "vantrell: the door in " + place + " is not run by its owner (" + connection.detail + ")";
        case Outcome::Connected:
        case Outcome::Failed: break;
    }
    return "vantrell: cannot reach the door in " + place + ": " + connection.detail;
}

class Session {
public:
    Session(ConsoleSystem& system, const std::string& directory) : system_(system), place_(placeOf(directory)) {}

    int run(const std::string& directory) {
        const ConsoleConnection connection = system_.connect(socketPathIn(directory));
        if (connection.outcome != ConsoleConnection::Outcome::Connected) {
            system_.notice(connectionFailure(connection, place_));
            return 1;
        }
        // Set once, so a door that sends bytes without completing its welcome gains no time:
        // connected at 10000, it has until 15000.
        answerBy_ = system_.steadyMillis() + kAnswerMillis;
        // A door that refuses may do so before it reads the hello and close at
        // once: what it said is read all the same.
        system_.sendDoor(protocol::encodeFrame(FrameType::Hello, protocol::encodeHello()));
        while (!status_) step();
        if (linger_) lingerOnLastScreen();
        system_.closeDoor();
        system_.restoreTerminal();
        // Comes after restoreTerminal, so the message is not lost with the door's screen. It is
        // empty after a signal in the loop or the loss of the terminal, and then nothing is said.
        if (!farewell_.empty()) system_.notice(farewell_);
        return *status_;
    }

private:
    void step() {
        int timeout = -1;
        const std::int64_t now = system_.steadyMillis();
        if (!welcomed_) {
            // At 14200 with a deadline of 15000 this gives 800 ms; once the deadline has passed it
            // is held at 0 rather than going negative.
            timeout = static_cast<int>(std::max<std::int64_t>(0, answerBy_ - now));
        } else {
            timeout = decoder_.millisUntilTimeout(now);
        }
        const ConsoleSystem::Ready ready = system_.wait(timeout, welcomed_);
        if (ready.signal && takeSignal()) return;
        if (ready.door) takeFromDoor();
        if (ready.terminal && !status_) takeFromTerminal();
        // Run on each pass, not just after typing: the decoder can have a key ready because its
        // timeout ran out with no new byte.
        if (!status_) sendKeys();
        // Looked at after the door has been read, so a welcome that arrives right on the deadline
        // still counts.
        if (!welcomed_ && !status_ && system_.steadyMillis() >= answerBy_) {
            fail("vantrell: the door in " + place_ + " does not answer");
        }
    }

    bool takeSignal() {
        const int signal = system_.takeSignal();
        if (signal == 0) return false;
        // SIGTERM, 15, gives 143. During the linger this replaces the 0 set by finish().
        status_ = 128 + signal;
        return true;
    }

    void takeFromDoor() {
        const std::optional<std::string> bytes = system_.readDoor();
        if (!bytes) {
            if (welcomed_) {
                finish("vantrell: the door in " + place_ + " went away");
            } else {
                fail("vantrell: the door in " + place_ + " closed the connection without answering");
            }
            return;
        }
        reader_.feed(*bytes);
        // One read can hold several frames, or part of one. Once a frame ends the session the ones
        // behind it are dropped, and the broken() test below cannot overwrite the reason already
        // given.
        while (!status_) {
            const std::optional<Frame> frame = reader_.next();
            if (!frame) break;
            take(*frame);
        }
        if (!status_ && reader_.broken()) notUnderstood();
    }

    void take(const Frame& frame) {
        if (frame.type == FrameType::Refused) {
            fail(frame.payload.empty() ? "vantrell: the door in " + place_ + " refused this console" : frame.payload);
        } else if (!welcomed_) {
            if (frame.type != FrameType::Welcome) return notUnderstood();
            welcome(frame.payload);
        } else if (frame.type == FrameType::Screen) {
            // Decoded into the member because the same screen is drawn again after a shell. shown_
            // also decides whether there is anything to linger on.
            if (!protocol::decodeScreen(frame.payload, screen_)) return notUnderstood();
            shown_ = true;
            if (!system_.show(screen_)) fail("vantrell: the door's screen cannot be drawn on this terminal");
        } else if (frame.type == FrameType::Bell) {
            system_.bell();
        } else if (frame.type == FrameType::ShellRequest) {
            // Anything owning the directory can listen on its socket: a shell
            // runs only for an Alt-D typed here, one for each. Any other
            // request is answered at once, so a real door never waits on it.
            const bool asked = shellKeysSent_ > 0;
            if (asked) {
                // With two Alt-D presses sent, two requests start a shell and a third gets only
                // its ShellDone.
                --shellKeysSent_;
                system_.runShell();
            }
            if (!system_.sendDoor(protocol::encodeFrame(FrameType::ShellDone, {}))) return;
            if (asked && shown_) system_.show(screen_);
        } else if (frame.type == FrameType::End) {
            finish("vantrell: the door in " + place_ + " has ended");
        } else {
            notUnderstood();
        }
    }

    void welcome(std::string_view payload) {
        const std::optional<std::uint16_t> version = protocol::decodeWelcome(payload);
        if (!version) return notUnderstood();
        if (*version != protocol::kVersion) {
            return fail("vantrell: this door speaks console version " + std::to_string(*version) +
                        ", the console speaks " + std::to_string(protocol::kVersion));
        }
        // Checked only now, so that whatever keeps the console from a door is
        // said first, with or without a terminal.
        if (!system_.hasTerminal()) return fail("vantrell: CONSOLE needs a terminal on its standard input and output");
        welcomed_ = true;
        // Said before the screen is taken, so it is still there to read
        // once the console has ended.
        system_.notice("vantrell: watching the door in " + place_ + "; Ctrl-] detaches");
    }

    void takeFromTerminal() {
        const std::optional<std::string> bytes = system_.readTerminal();
        if (!bytes) {
            // Nobody is at the terminal any more: leave the door as it is.
            status_ = 0;
            return;
        }
        // Typing before the detach key still counts: "ab", Ctrl-], "cd" feeds "ab" and discards
        // the rest. With no Ctrl-] the position is npos and substr takes it all.
        const std::size_t detach = bytes->find(kDetachKey);
        decoder_.feed(std::string_view(*bytes).substr(0, detach), system_.steadyMillis());
        if (detach == std::string::npos) return;
        // Sent here because step() skips its own sendKeys() once status_ is set.
        sendKeys();
        status_ = 0;
        farewell_ = "vantrell: detached from the door in " + place_ + "; the door runs on";
    }

    void sendKeys() {
        if (decoder_.empty()) return;
        for (const model::PcKey& key : decoder_.take(system_.steadyMillis())) {
            // A door that is gone shows as its socket closing.
            if (!system_.sendDoor(protocol::encodeFrame(FrameType::Key, protocol::encodeKey(key)))) return;
            // Counted only after a successful send, so a key that could not be sent entitles the
            // door to no shell.
            if (model::isShellKey(key)) ++shellKeysSent_;
        }
    }

    // The door has ended: its last screen stays up for a moment.
    void finish(const std::string& farewell) {
        status_ = 0;
        // No linger without a screen; fail() leaves linger_ false, so errors are told at once.
        linger_ = shown_;
        farewell_ = farewell;
    }

    void fail(const std::string& why) {
        status_ = 1;
        farewell_ = why;
    }

    void notUnderstood() {
        fail("vantrell: the door in " + place_ + " sent something this console does not understand");
    }

    void lingerOnLastScreen() {
        system_.closeDoor();
        const std::int64_t until = system_.steadyMillis() + kLingerMillis;
        // The clock is read again each round, so keys typed meanwhile do not stretch the pause,
        // and what is left, 1 to 1000 ms, fits an int.
        for (std::int64_t now = system_.steadyMillis(); now < until; now = system_.steadyMillis()) {
            const ConsoleSystem::Ready ready = system_.wait(static_cast<int>(until - now), true);
            if (ready.signal && takeSignal()) return;
            // Keys typed now go nowhere; reading them keeps the wait a wait.
            if (ready.terminal && !system_.readTerminal()) return;
        }
    }

    ConsoleSystem& system_;
    std::string place_;
    protocol::FrameReader reader_;
    model::KeyDecoder decoder_;
    model::PcScreen screen_;
    std::int64_t answerBy_ = 0;
    int shellKeysSent_ = 0;  // Alt-D presses sent that no shell has answered yet
    bool welcomed_ = false;
    bool shown_ = false;
    bool linger_ = false;
    // Empty while the session runs, then the exit status; run() dereferences it only after the
    // loop has seen it set.
    std::optional<int> status_;
    std::string farewell_;
};

}  // namespace

// Each call gets a fresh Session: status_ and the flags are not reset, so one object serves a
// single run.
int runConsole(ConsoleSystem& system, const std::string& directory) {
    Session session(system, directory);
    return session.run(directory);
}

}  // namespace vantrell::console
