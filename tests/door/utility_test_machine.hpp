#pragma once
// A scripted Machine for the sysop's utilities, and helpers to run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/errors.hpp"
#include "platform/machine.hpp"

namespace vantrell::utility_test {

// What the fake keyboard delivers, in order: each step is one batch of keys
// returned by one takeKeys() call, or one signal returned by takeSignal().
// A wait with no step left ends the test: a read that would hang forever.
class UtilityTestMachine : public platform::Machine {
public:
    struct NoInputLeft : std::runtime_error {
        NoInputLeft() : std::runtime_error("the utility waited for input the test did not script") {}
    };

    explicit UtilityTestMachine(bool interactive = true) : interactive_(interactive) {}

    // Each character of `text` is one key press; all of them in one batch.
    void type(std::string_view text) {
        std::vector<platform::PcKey> batch;
        for (char c : text) batch.push_back(platform::PcKey{std::string(1, c)});
        steps_.emplace_back(std::move(batch));
    }
    void typeLine(std::string_view text) { type(std::string(text) + "\r"); }
    void pressExtended(std::uint8_t scan) {
        steps_.emplace_back(std::vector<platform::PcKey>{platform::PcKey{std::string{'\0', char(scan)}, scan}});
    }
    void raise(int signal) { steps_.emplace_back(signal); }
    void scriptLine(std::string line) { scriptLines_.push_back(std::move(line)); }

    std::string row(int n) const {
        std::string text = screen_.rowText(n);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // Rows from..to, blanks trimmed, one per element.
    std::vector<std::string> rows(int from, int to) const {
        std::vector<std::string> out;
        for (int r = from; r <= to; ++r) out.push_back(row(r));
        return out;
    }
    const std::vector<std::string>& errors() const { return errors_; }
    bool inputLeft() const { return !steps_.empty() || !scriptLines_.empty(); }
    int presents() const { return presents_; }

    platform::PcScreen& screen() override { return screen_; }
    void present(bool) override {
        ++presents_;
        presentedGeneration_ = screen_.generation();
    }
    std::vector<platform::PcKey> takeKeys() override {
        if (steps_.empty() || !std::holds_alternative<Batch>(steps_.front())) return {};
        Batch batch = std::get<Batch>(std::move(steps_.front()));
        steps_.pop_front();
        return batch;
    }
    bool interactiveKeyboard() const override { return interactive_; }
    std::optional<std::string> readScriptLine() override {
        if (scriptLines_.empty()) return std::nullopt;
        std::string line = std::move(scriptLines_.front());
        scriptLines_.pop_front();
        return line;
    }
    std::unique_ptr<platform::SerialPort> openSerial(const platform::SerialSettings&) override {
        ADD_FAILURE() << "a utility opened the serial line";
        throw platform::RunTimeError{68};
    }
    platform::ClockReading clock() override { return {}; }
    void wait(platform::SerialPort*, bool, int) override {
        // Whatever was echoed must be on view while the person is waited for.
        EXPECT_EQ(presentedGeneration_, screen_.generation()) << "waited without presenting the screen";
        if (steps_.empty()) throw NoInputLeft();
    }
    int takeSignal() override {
        if (steps_.empty() || !std::holds_alternative<int>(steps_.front())) return 0;
        const int signal = std::get<int>(steps_.front());
        steps_.pop_front();
        return signal;
    }
    void runShell() override { ADD_FAILURE() << "a utility ran the shell"; }
    void bell() override {}
    void restoreTerminal() override {}
    void reportError(const std::string& message) override { errors_.push_back(message); }

private:
    using Batch = std::vector<platform::PcKey>;
    bool interactive_;
    platform::PcScreen screen_;
    std::deque<std::variant<Batch, int>> steps_;
    std::deque<std::string> scriptLines_;
    std::vector<std::string> errors_;
    int presents_ = 0;
    std::uint64_t presentedGeneration_ = 0;
};

// Runs a utility (which always ends by throwing ProcessExit) and returns
// its exit status.
inline int exitStatusOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const platform::ProcessExit& exit) {
        return exit.status;
    }
    ADD_FAILURE() << "the utility returned instead of ending the program";
    return -1;
}

// Makes a fresh temporary directory the current one for the life of the
// object, so the utilities' files land there; removed afterwards.
class ScopedWorkDirectory {
public:
    ScopedWorkDirectory() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-utility-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~ScopedWorkDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedWorkDirectory(const ScopedWorkDirectory&) = delete;
    ScopedWorkDirectory& operator=(const ScopedWorkDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::optional<std::string> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vantrell::utility_test
