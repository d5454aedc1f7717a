#pragma once
#include <filesystem>
#include <functional>

namespace vantrell::testing {

// Runs `operation` as resultInBoundedChild does, but as a user whom file
// permissions stop: when the tests run as root (as CI does) the child gives
// `directory` and everything in it to nobody and becomes nobody first, so a
// permission-denied case really is denied instead of being skipped.
int resultAsUnprivilegedUser(const std::filesystem::path& directory, const std::function<int()>& operation);

}  // namespace vantrell::testing
