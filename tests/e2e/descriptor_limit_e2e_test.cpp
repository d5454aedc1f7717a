// A door started with few descriptors left (a board that leaks them, a low
// `ulimit -n`): whatever runs out, the sysop learns that it was descriptors,
// and a run that fails still leaves its line in vantrell.err.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/line_collector.hpp"
#include "support/spawned_process.hpp"

namespace {

using namespace vantrell::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kAnnouncement = {"Few descriptors tonight."};

// How the door is started: for a caller with a pty as the sysop's terminal
// (its controlling terminal and descriptors 0-2), for a caller with nothing
// on 0 and 1, or as `vantrell LOCAL` on the pty. Standard error goes to a
// file.
enum class Start { CallerWithTerminal, CallerHeadless, Local };

// The door under a descriptor limit of `limit`, for the caller on `caller`
// (unused by a LOCAL run).
class LimitedRun {
public:
    LimitedRun(const NodeDirectory& node, const CallerLine& caller, int limit, Start start) : node_(node) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("pty");
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ::ioctl(master_, TIOCSWINSZ, &size);
        const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int errors = ::open((node / "door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        collector_ = std::make_unique<LineCollector>(master_);
        std::string argument = "LOCAL";
        if (start != Start::Local) {
            CallerSetup setup;
            setup.portTarget = caller.portTarget();
            argument = writeCallerSetup(node, setup);
        }
        ChildSetup child;
        child.command = {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", doorBinary(),
                         argument};
        child.environment = inheritedEnvironment();
        child.environment.push_back("TERM=xterm");
        child.directory = node.path();
        if (start == Start::CallerHeadless) {
            child.standardFds = {nothing, nothing, errors};
        } else {
            child.standardFds = {slave, slave, errors};
            child.terminalIsControlling = true;
        }
        child.pristine = true;
        process_ = std::make_unique<SpawnedProcess>(child);
        ::close(slave);
        ::close(nothing);
        ::close(errors);
    }
    ~LimitedRun() {
        process_.reset();
        collector_.reset();
        ::close(master_);
    }

    std::optional<int> waitForExit() { return process_->waitForExit(); }
    bool ended() { return process_->waitForExit(std::chrono::milliseconds(0)).has_value(); }
    std::string errors() const { return node_.read("door.log").value_or(""); }
    std::string screen() const { return collector_->received(); }
    bool type(const std::string& keys) const {
        return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

private:
    const NodeDirectory& node_;
    int master_ = -1;
    std::unique_ptr<LineCollector> collector_;
    std::unique_ptr<SpawnedProcess> process_;
};

// From a limit too low to read van20.cfg to one that leaves room for all:
// each run either serves the caller or logs error 67, and what it says names
// the descriptors, never "this terminal". The console is optional and goes
// first: once a limit serves the caller, every higher one does too.
TEST(DescriptorLimitTest, EveryLimitServesTheCallerOrLogsTooManyFiles) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtimes open descriptors of their own (a pipe to test
    // whether memory can be read, /proc files) and fail in the door's place
    // under these limits.
    GTEST_SKIP() << "the sanitizers need descriptors the limits take away";
#endif
    for (const Start start : {Start::CallerWithTerminal, Start::CallerHeadless}) {
        SCOPED_TRACE(start == Start::CallerHeadless ? "headless" : "with the sysop's terminal");
        int served = 0;
        int failed = 0;
        int firstServed = 0;
        for (int limit = 5; limit <= 16; ++limit) {
            SCOPED_TRACE("ulimit -n " + std::to_string(limit));
            NodeDirectory node;
            node.writeAnnouncement(kAnnouncement);
            auto caller = CallerLine::onPty();
            const std::time_t started = std::time(nullptr);
            LimitedRun door(node, *caller, limit, start);
            // The prompt, or the end of a run that failed before it.
            ASSERT_TRUE(eventually(
                [&] { return door.ended() || caller->received().find("] to continue...") != std::string::npos; }));
            if (!door.ended()) caller->send("\r");
            EXPECT_EQ(door.waitForExit(), 0) << door.errors();
            const std::string errors = door.errors();
            EXPECT_THAT(errors, Not(HasSubstr("cannot be drawn on this terminal")));
            const std::optional<std::string> log = node.read("vantrell.err");
            if (!log) {
                ++served;
                if (firstServed == 0) firstServed = limit;
                // The caller's reader is a thread of its own and may still
                // be taking the last of the output.
                EXPECT_TRUE(caller->waitFor("Meeoow")) << "served to the end: " << visible(caller->received());
                EXPECT_THAT(errors, Not(HasSubstr("vantrell: error"))) << errors;
                continue;
            }
            ++failed;
            EXPECT_EQ(firstServed, 0) << "ulimit -n " << firstServed << " served the caller: " << errors;
            EXPECT_TRUE(isErrorLogLine(*log, 67, started, std::time(nullptr))) << visible(*log);
            EXPECT_THAT(errors, HasSubstr("vantrell: error 67 (Too many files)"));
            EXPECT_THAT(node.read("vantrell.why").value_or(""), HasSubstr("error 67 (Too many files)"));
        }
        // Both kinds of run were seen: the limits reach past what the door needs.
        EXPECT_GT(served, 0);
        EXPECT_GT(failed, 0);
    }
}

// `vantrell LOCAL` shows nothing but the sysop's screen: a limit that leaves
// too few descriptors to draw it ends the run at once with error 67, rather
// than let it sit blank until its time runs out.
TEST(DescriptorLimitTest, ALocalRunThatCannotDrawEndsAtOnceWithTooManyFiles) {
    if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need descriptors the limits take away";
#endif
    auto unused = CallerLine::onPty();
    int drawn = 0;
    int failed = 0;
    for (int limit = 5; limit <= 20; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        NodeDirectory node;
        node.writeAnnouncement(kAnnouncement);
        const std::time_t started = std::time(nullptr);
        LimitedRun door(node, *unused, limit, Start::Local);
        ASSERT_TRUE(eventually([&] {
            return door.ended() || door.screen().find("to continue...") != std::string::npos;
        })) << "neither drawn nor ended: "
            << door.errors();
        if (!door.ended()) {
            ++drawn;
            EXPECT_TRUE(door.type("\r"));
            EXPECT_EQ(door.waitForExit(), 0) << door.errors();
            continue;
        }
        ++failed;
        EXPECT_EQ(door.waitForExit(), 0) << door.errors();
        ASSERT_TRUE(node.read("vantrell.err").has_value()) << door.errors();
        EXPECT_TRUE(isErrorLogLine(*node.read("vantrell.err"), 67, started, std::time(nullptr)))
            << visible(*node.read("vantrell.err"));
        EXPECT_THAT(door.errors(), HasSubstr("vantrell: error 67 (Too many files)"));
    }
    EXPECT_GT(drawn, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
