/*
 * Runs an operation in a forked child under limits on time and memory, and brings its result back
 * through the child's exit status.
 */
#include "support/bounded_child.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/errors.hpp"

namespace vantrell::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// An exit status carries only 8 bits, so the top value is reserved for failure and results must
// stay within 0 to 254.
constexpr int kDied = 255;

}  // namespace

int resultInBoundedChild(const std::function<int()>& operation) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The address sanitizer reserves far more address space than this.
        if (!kAddressSanitizer) {
            const rlimit memory{1L << 30, 1L << 30};
            ::setrlimit(RLIMIT_AS, &memory);
        }
        ::alarm(20);
        // An exception of another type leaves this value in place, which the parent turns into -1.
        int result = kDied;
        try {
            result = operation();
        } catch (const model::RunTimeError& error) {
            result = error.number;
        } catch (...) {}
        ::_exit(result);
    }
    int status = 0;
    // A child killed by the alarm's signal has not exited normally, so it gives -1 as well.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == kDied ? -1 : WEXITSTATUS(status);
}

}  // namespace vantrell::testing
