// A key or a signal during a long announcement on a caller's line that never
// fills: the door never waits on that line, so only its own looks between
// steps see the key or the signal. How much it sends after them shows how
// soon it saw them; how long that takes is the benchmark's business.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/pty_session.hpp"

namespace vantrell::e2e {
namespace {

// The state letter of a process in /proc (R, S, T, ...), or 0 when gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

using Clock = std::chrono::steady_clock;

constexpr int kAnnouncementLines = 1'000'000;  // some 60 MB
// Well into the announcement, and far from its end.
constexpr std::size_t kBytesBefore = 1024 * 1024;

const std::string kF10 = "\x1b[21~";
const std::string kReturnNotice = "Sysop has requested that you return to";

struct Interruption {
    const char* name;
    // The most the caller may get after it. Signals and keys are looked for
    // every few steps: a few steps of whole lines, each at most the send
    // buffer's 64 KB. The keyboard is read at those looks once 64 KB went out
    // since its last read, not only every few milliseconds (which at full
    // speed is megabytes).
    std::size_t mostBytesAfter;
    std::function<void(PtySession&)> make;
    std::function<void(const std::string& tail, std::optional<int> status)> checkEnd;
};

class PromptnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        std::ofstream announcement(node / "vantrell.txt", std::ios::binary);
        for (int n = 1; n <= kAnnouncementLines; ++n) {
            announcement << "Line " << n << " of a long bulletin the caller reads at full speed.\r\n";
        }
        node.write("van20.cfg",
                   crlfLines({"Night Owl BBS", "Sam", "Sysop", (node / "door32.sys").string(), "NO", "3"}));
        node.write("vantrell.ports", "DOOR32=socket\r\n");
    }

    // Runs the door with the caller on a socket read as fast as it comes
    // and the sysop's terminal a pty; interrupts it once kBytesBefore came.
    // Returns the bytes the door sent after the interruption; `tail` gets
    // the last bytes the caller read, `status` the door's exit status.
    std::size_t bytesAfter(const Interruption& interruption, std::string& tail, std::optional<int>& status) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
            ADD_FAILURE() << "socketpair";
            return 0;
        }
        const int caller = ends[0];
        ::fcntl(caller, F_SETFD, FD_CLOEXEC);
        // Room for all the announcement on its way, so the line never fills:
        // a door waiting on a full line would look at once. Root may pass the
        // system's limit; others get what it allows.
        const int room = 64 * 1024 * 1024;
        if (::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
            ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        }
        // The door's end is the handle DOOR32.SYS names, inherited.
        node.write("door32.sys", crlfLines({"2", std::to_string(ends[1]), "38400", "Mystic BBS 1.12", "17",
                                            "Jane Caller", "jc", "20", "30", "1", "3"}));
        PtySession session(node.path(), {(node / "van20.cfg").string()});
        ::close(ends[1]);

        std::vector<char> buffer(1 << 20);
        std::size_t received = 0;
        std::size_t sentBefore = 0;
        bool interrupted = false;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            pollfd wait{caller, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            const ssize_t got = ::read(caller, buffer.data(), buffer.size());
            if (got <= 0) break;
            received += static_cast<std::size_t>(got);
            tail.append(buffer.data(), static_cast<std::size_t>(got));
            if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
            if (!interrupted && received >= kBytesBefore) {
                // Held still, so that what it sent so far is exactly what has
                // come and what is on its way.
                ::kill(session.pid(), SIGSTOP);
                // The signal is sent, not yet taken: wait until it has
                // stopped, or a last write could come after the count.
                eventually([&] { return processState(session.pid()) == 'T'; });
                int queued = 0;
                ::ioctl(caller, FIONREAD, &queued);
                sentBefore = received + static_cast<std::size_t>(queued);
                interruption.make(session);
                ::kill(session.pid(), SIGCONT);
                interrupted = true;
            }
        }
        ::close(caller);
        status = session.waitForExit();
        EXPECT_TRUE(interrupted) << "only " << received << " bytes came";
        return received > sentBefore ? received - sentBefore : 0;
    }

    NodeDirectory node;
};

TEST_F(PromptnessTest, AKeyOrASignalEndsTheCallBeforeMuchMoreIsSent) {
    const Interruption interruptions[] = {
        {"SIGTERM", 256 * 1024, [](PtySession& session) { ::kill(session.pid(), SIGTERM); },
         [](const std::string&, std::optional<int> status) {
             ASSERT_TRUE(status.has_value());
             EXPECT_TRUE(*status == 128 + SIGTERM || *status == -SIGTERM) << *status;
         }},
        {"F10", 256 * 1024, [](PtySession& session) { session.type(kF10); },
         [](const std::string& tail, std::optional<int> status) {
             EXPECT_NE(tail.find(kReturnNotice), std::string::npos) << visible(tail);
             EXPECT_EQ(status, 0);
         }},
    };
    for (const Interruption& interruption : interruptions) {
        SCOPED_TRACE(interruption.name);
        std::string tail;
        std::optional<int> status;
        const std::size_t after = bytesAfter(interruption, tail, status);
        EXPECT_LE(after, interruption.mostBytesAfter) << "bytes sent after " << interruption.name;
        interruption.checkEnd(tail, status);
    }
}

}  // namespace
}  // namespace vantrell::e2e
