// A caller whose line is the door's controlling terminal hangs up: the kernel
// hangs the terminal up and sends SIGHUP at the same moment. Whichever the
// door notices first, it is a lost carrier.
#include <gtest/gtest.h>

#include <map>
#include <optional>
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

}  // namespace
