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

// A key number in first..last is its entry in the engine's tables.
std::size_t checkKeyNumber(int n, int first, int last) {
    if (n < first || n > last) throw RunTimeError{model::kIllegalFunctionCall};
    return static_cast<std::size_t>(n);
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
    userKeys_[checkKeyNumber(n, kFirstUserKey, kKeys)] = UserKey{true, shiftByte, scanCode};
}

void HotKeyEngine::trapOn(int n) { trapped_[checkKeyNumber(n, 1, kKeys)] = true; }

void HotKeyEngine::trapOff(int n) { trapped_[checkKeyNumber(n, 1, kKeys)] = false; }

void HotKeyEngine::bind(int n, Handler handler) { handlers_[checkKeyNumber(n, 1, kKeys)] = std::move(handler); }

void HotKeyEngine::setKeyText(int functionKey, std::string text) {
    keyTexts_[checkKeyNumber(functionKey, 1, kFunctionKeys)] = std::move(text);
}

int HotKeyEngine::match(const PcKey& key) const {
    for (int n = 1; n <= kKeys; ++n) {
        const auto slot = static_cast<std::size_t>(n);
        if (!trapped_[slot]) continue;
        bool matches;
        if (n <= kFunctionKeys) {
            matches = key.scan == scan::kF1 - 1 + n;
        } else if (n < kFirstUserKey) {
            matches = key.scan == kCursorScans[n - kFirstCursorKey] && !(key.shift & shift::kExtended);
        } else {
            const UserKey& user = userKeys_[slot];
            matches = user.defined && user.scan == key.scan && user.shift == key.shift;
        }
        if (matches) return n;
    }
    return 0;
}

void HotKeyEngine::press(const PcKey& key) {
    if (const int n = match(key)) {
        const auto slot = static_cast<std::size_t>(n);
        // Every press counts, also several taken from the terminal at once;
        // only while the key's handler runs (the key is held) do further
        // presses collapse into one more run.
        if (running_[slot]) {
            if (pressedWhileHeld_[slot]) return;
            pressedWhileHeld_[slot] = true;
        }
        ++pending_[slot];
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
        std::size_t chosen = 0;
        for (auto it = order_.begin(); it != order_.end();) {
            const auto n = static_cast<std::size_t>(*it);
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
