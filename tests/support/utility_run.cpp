/*
 * Lets tests run a program's utilities in-process, with their exit turned into a return value and
 * their files kept in a temporary directory.
 */
#include "support/utility_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "model/errors.hpp"

namespace vantrell::testing {

int exitStatusOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const model::ProcessExit& exit) {
        return exit.status;
    }
    ADD_FAILURE() << "the utility returned instead of ending the program";
    return -1;
}

ScopedWorkDirectory::ScopedWorkDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-utility-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in place, so pattern now holds the real name.
    path_ = pattern;
    std::filesystem::current_path(path_);
}

ScopedWorkDirectory::~ScopedWorkDirectory() {
    std::error_code ignored;
    // Leaves the directory before deleting it; the error_code overloads keep filesystem errors
    // from being thrown out of the destructor.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An empty file gives an empty string, unlike one that cannot be opened.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vantrell::testing
