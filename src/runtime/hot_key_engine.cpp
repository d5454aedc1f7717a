#include "runtime/hot_key_engine.hpp"

#include <utility>

#include "model/errors.hpp"

namespace vantrell::runtime {

using model::PcKey;
using model::RunTimeError;
namespace scan = model::scan;
namespace shift = model::shift;
namespace {

constexpr int kFirstCursorKey = 11;
constexpr int kFirstUserKey = 15;
constexpr int kFunctionKeys = 10;
constexpr std::uint8_t kCursorScans[] = {scan::kUp, scan::kLeft, scan::kRight, scan::kDown};
constexpr std::uint8_t kShiftCtrlAlt = shift::kRightShift | shift::kLeftShift | shift::kCtrl | shift::kAlt;

void checkKeyNumber(int n, int first, int last) {
    if (n < first || n > last) throw RunTimeError{model::kIllegalFunctionCall};
}

bool isFunctionKeyScan(std::uint8_t scanCode) { return scanCode >= scan::kF1 && scanCode <= scan::kF10; }

// Marks a key's handler as running for as long as it is on the stack, also
// when it leaves by an exception.
class RunningMark {
public:
    explicit RunningMark(bool& running) : running_(running) { running_ = true; }
    ~RunningMark() { running_ = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    bool& running_;
};

}  // namespace

void HotKeyEngine::defineUserKey(int n, std::uint8_t shiftByte, std::uint8_t scanCode) {
    checkKeyNumber(n, kFirstUserKey, kKeys);
    userKeys_[n] = UserKey{true, shiftByte, scanCode};
}

void HotKeyEngine::trapOn(int n) {
    checkKeyNumber(n, 1, kKeys);
    trapped_[n] = true;
}

void HotKeyEngine::trapOff(int n) {
    checkKeyNumber(n, 1, kKeys);
    trapped_[n] = false;
}

void HotKeyEngine::bind(int n, Handler handler) {
    checkKeyNumber(n, 1, kKeys);
    handlers_[n] = std::move(handler);
}

void HotKeyEngine::setKeyText(int functionKey, std::string text) {
    checkKeyNumber(functionKey, 1, kFunctionKeys);
    keyTexts_[functionKey] = std::move(text);
}

int HotKeyEngine::match(const PcKey& key) const {
    for (int n = 1; n <= kKeys; ++n) {
        if (!trapped_[n]) continue;
        bool matches;
        if (n <= kFunctionKeys) {
            matches = key.scan == scan::kF1 - 1 + n;
        } else if (n < kFirstUserKey) {
            matches = key.scan == kCursorScans[n - kFirstCursorKey] && !(key.shift & shift::kExtended);
        } else {
            const UserKey& user = userKeys_[n];
            matches = user.defined && user.scan == key.scan && user.shift == key.shift;
        }
        if (matches) return n;
    }
    return 0;
}

void HotKeyEngine::press(const PcKey& key) {
    if (const int n = match(key)) {
        // Every press counts, also several taken from the terminal at once;
        // only while the key's handler runs (the key is held) do further
        // presses collapse into one more run.
        if (running_[n]) {
            if (pressedWhileHeld_[n]) return;
            pressedWhileHeld_[n] = true;
        }
        ++pending_[n];
        order_.push_back(n);
        return;
    }
    if (isFunctionKeyScan(key.scan) && !(key.shift & kShiftCtrlAlt)) {
        const std::string& text = keyTexts_[key.scan - scan::kF1 + 1];
        if (!text.empty()) {
            for (char c : text) buffer_.emplace_back(1, c);
            return;
        }
    }
    if (!key.text.empty()) buffer_.push_back(key.text);
}

std::string HotKeyEngine::readKey() {
    if (buffer_.empty()) return "";
    std::string text = std::move(buffer_.front());
    buffer_.pop_front();
    return text;
}

void HotKeyEngine::runPending() {
    // Called at every step boundary; nearly always there is nothing to do.
    if (order_.empty()) return;
    while (enabled_) {
        int chosen = 0;
        for (auto it = order_.begin(); it != order_.end();) {
            const int n = *it;
            if (pending_[n] == 0 || !handlers_[n]) {
                pending_[n] = 0;  // nothing to run it with: the press is dropped
                it = order_.erase(it);
                continue;
            }
            if (running_[n]) {  // held until its handler returns
                ++it;
                continue;
            }
            chosen = n;
            order_.erase(it);
            break;
        }
        if (chosen == 0) return;

        --pending_[chosen];
        pressedWhileHeld_[chosen] = false;
        RunningMark mark(running_[chosen]);
        // A copy, so a handler that rebinds its own key (or resets the
        // engine) does not destroy the function it is running in.
        const Handler handler = handlers_[chosen];
        handler();
    }
}

void HotKeyEngine::reset() {
    // running_ is left alone: it records handlers still on the stack, and
    // their marks clear it as they return.
    userKeys_.fill(UserKey{});
    trapped_.fill(false);
    pending_.fill(0);
    pressedWhileHeld_.fill(false);
    for (auto& handler : handlers_) handler = nullptr;
    for (auto& text : keyTexts_) text.clear();
    order_.clear();
    buffer_.clear();
}

}  // namespace vantrell::runtime
