// A caller whose line is the door's controlling terminal hangs up: the kernel
// hangs the terminal up and sends SIGHUP at the same moment. Whichever the
// door notices first, it is a lost carrier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/pty_session.hpp"

namespace {

using namespace vantrell::e2e;

TEST(HangUpWithSignalTest, IsALostCarrierEveryTime) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    constexpr int kRuns = 40;
    std::map<int, int> statuses;  // exit status -> how many runs ended with it
    std::string lastErrors;
    for (int run = 0; run < kRuns; ++run) {
        NodeDirectory node;
        node.writeAnnouncement({"Tonight: the door is open."});
        CallerSetup setup;
        setup.portTarget = "stdio";
        const std::string config = writeCallerSetup(node, setup);
        PtySession door(node.path(), {config});
        // At once, while the door has just looked at the line.
        door.hangUpOnArrival("] to continue...");
        ASSERT_TRUE(eventually([&] { return door.hungUp(); })) << visible(door.output()) << door.errors();
        const std::optional<int> status = door.waitForExit();
        ASSERT_TRUE(status.has_value()) << "still running after the hang-up";
        ++statuses[*status];
        if (*status != 0) lastErrors = door.errors();
    }
    std::ostringstream seen;
    for (const auto& [status, count] : statuses) seen << " status " << status << " x" << count;
    EXPECT_EQ(statuses[0], kRuns) << seen.str() << "\n" << lastErrors;
}

// A signal the door's starter sent before the door could catch it (here:
// pending, held blocked across exec) is the first thing the run acts on: it
// ends with the status that signal gives, without serving the call or the
// sysop's utility first.
struct EarlySignalCase {
    const char* name;
    const char* mode;  // nullptr: a caller run
    int signal;
};

void PrintTo(const EarlySignalCase& c, std::ostream* out) { *out << c.name; }

class SignalBeforeHandlersTest : public ::testing::TestWithParam<EarlySignalCase> {};

TEST_P(SignalBeforeHandlersTest, IsHonoured) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    NodeDirectory node;
    node.writeAnnouncement({"Tonight: the door is open."});
    std::unique_ptr<CallerLine> caller;
    std::string argument = GetParam().mode ? GetParam().mode : "";
    if (!GetParam().mode) {
        caller = CallerLine::onPty();
        CallerSetup setup;
        setup.portTarget = caller->portTarget();
        argument = writeCallerSetup(node, setup);
    }
    // Standard input stays open and silent: nobody types.
    int keyboard[2];
    ASSERT_EQ(::pipe2(keyboard, O_CLOEXEC), 0);
    const std::string binary = doorBinary();
    const std::string dir = node.path().string();
    const std::string log = (node / "door.log").string();
    const int signalNumber = GetParam().signal;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(keyboard[0], 0);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, signalNumber);
        ::sigprocmask(SIG_BLOCK, &held, nullptr);
        ::kill(::getpid(), signalNumber);
        const char* argv[] = {binary.c_str(), argument.c_str(), nullptr};
        ::execv(binary.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(keyboard[0]);
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(keyboard[1]);
    const std::string errors = node.read("door.log").value_or("");
    ASSERT_TRUE(ended) << "still running with the signal pending\n" << errors;
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber) << errors;
    if (caller) {
        EXPECT_EQ(caller->received().find("Tonight"), std::string::npos) << visible(caller->received());
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SignalBeforeHandlersTest,
                         ::testing::Values(EarlySignalCase{"CallerRunTerm", nullptr, SIGTERM},
                                           EarlySignalCase{"CallerRunHangUp", nullptr, SIGHUP},
                                           EarlySignalCase{"TextTerm", "TEXT", SIGTERM},
                                           EarlySignalCase{"SetupHangUp", "SETUP", SIGHUP}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
