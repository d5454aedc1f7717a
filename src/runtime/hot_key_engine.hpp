#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "model/pc_key.hpp"

namespace vantrell::runtime {

// The PC's hot-key trapping: key numbers 1..10 are F1..F10 (any shift state),
// 11..14 the keypad cursor keys up, left, right, down (without the E0 prefix,
// any other shift state), 15..26 user keys that match only with exactly
// their shift byte and scan code.
//
// press() is what the keyboard interrupt would do: a key matching a trapped
// key number becomes pending and never reaches readKey(); every other key's
// text goes to the key buffer. runPending() is called at step boundaries and
// runs the handlers of pending keys, one run per press, with the held-key
// rule: while a handler runs its own key is held (one further press, however
// many, runs it once more afterwards) and other keys' handlers may still
// interrupt it.
class HotKeyEngine {
public:
    using Handler = std::function<void()>;
    static constexpr int kKeys = 26;

    void defineUserKey(int n, std::uint8_t shiftByte, std::uint8_t scanCode);
    void trapOn(int n);
    void trapOff(int n);
    void bind(int n, Handler handler);
    // The text an unshifted F-key (1..10) gives when read; "" restores the
    // extended key text.
    void setKeyText(int functionKey, std::string text);

    void press(const model::PcKey& key);

    // Next key text: "" when none; one character of an F-key text per read;
    // "\0" + scan code for an extended key.
    std::string readKey();
    bool hasKey() const { return !buffer_.empty(); }

    // Runs pending handlers whose keys are not held; returns when none is
    // left that may run. Does nothing while disabled.
    void runPending();
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // Drops all key definitions, traps, bindings, texts, pending presses and
    // buffered keys.
    void reset();

private:
    int match(const model::PcKey& key) const;

    struct UserKey {
        bool defined = false;
        std::uint8_t shift = 0;
        std::uint8_t scan = 0;
    };
    std::array<UserKey, kKeys + 1> userKeys_{};
    std::array<bool, kKeys + 1> trapped_{};
    std::array<int, kKeys + 1> pending_{};            // presses not yet run
    std::array<bool, kKeys + 1> pressedWhileHeld_{};  // a press came during the running handler
    std::array<bool, kKeys + 1> running_{};
    std::array<Handler, kKeys + 1> handlers_{};
    std::array<std::string, 11> keyTexts_{};
    std::deque<int> order_;           // pending key numbers in press order
    std::deque<std::string> buffer_;  // key texts waiting to be read
    bool enabled_ = true;
};

}  // namespace vantrell::runtime
