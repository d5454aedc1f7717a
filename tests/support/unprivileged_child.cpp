/*
 * Runs a test operation under an unprivileged user id, with its directory handed over beforehand,
 * so that permission checks apply to it even in a root test run.
 */
#include "support/unprivileged_child.hpp"

#include <grp.h>
#include <unistd.h>

#include <stdexcept>

#include "support/bounded_child.hpp"

namespace vantrell::testing {
namespace {

constexpr uid_t kNobody = 65534;

void giveAway(const std::filesystem::path& directory) {
    // The recursive iteration below leaves out the directory itself, and lchown changes a symbolic
    // link rather than its target.
    if (::lchown(directory.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot give the directory away");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot give a file away");
    }
}

void becomeNobody() {
    // The user id goes last, because root's rights are needed for the other two calls.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        throw std::runtime_error("cannot become nobody");
    }
}

}  // namespace

int resultAsUnprivilegedUser(const std::filesystem::path& directory, const std::function<int()>& operation) {
    if (::geteuid() != 0) return resultInBoundedChild(operation);
    giveAway(directory);
    return resultInBoundedChild([&] {
        becomeNobody();
        return operation();
    });
}

}  // namespace vantrell::testing
