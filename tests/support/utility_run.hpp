#pragma once
// Helpers to run the sysop's utilities on a ScriptedMachine::forUtility().
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrell::testing {

// Runs a utility (which always ends by throwing ProcessExit) and returns
// its exit status.
int exitStatusOf(const std::function<void()>& run);

// Makes a fresh temporary directory the current one for the life of the
// object, so the utilities' files land there; removed afterwards.
class ScopedWorkDirectory {
public:
    ScopedWorkDirectory();
    ~ScopedWorkDirectory();
    ScopedWorkDirectory(const ScopedWorkDirectory&) = delete;
    ScopedWorkDirectory& operator=(const ScopedWorkDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

std::optional<std::string> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantrell::testing
