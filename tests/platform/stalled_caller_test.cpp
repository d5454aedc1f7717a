// A caller who never reads, on every kind of caller's line the door opens:
// the line fills and says so instead of blocking the door, and closing it
// then does not wait for the caller either.
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/serial_stdio.hpp"
#include "platform/line/serial_telnet.hpp"
#include "platform/line/serial_tty.hpp"
#include "support/serial_line_io.hpp"
#include "support/telnet_client.hpp"

namespace vantrell::platform {

using runtime::SerialPort;
using testing::lineSettings;
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The door's line, and the descriptors of both ends that the test keeps open
// (the caller's side never read) until the line is gone.
struct StalledLine {
    std::unique_ptr<SerialPort> port;
    std::vector<int> held;

    StalledLine() = default;
    StalledLine(const StalledLine&) = delete;
    StalledLine& operator=(const StalledLine&) = delete;
    ~StalledLine() {
        port.reset();
        for (const int fd : held) ::close(fd);
    }
};

void openPty(int& master, int& slave, std::string* name = nullptr) {
    char path[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    if (name != nullptr) *name = path;
}

void ttyDevice(StalledLine& line) {
    int master = -1, slave = -1;
    std::string name;
    openPty(master, slave, &name);
    line.held = {master, slave};
    line.port = openTtySerialPort(name, lineSettings());
}

void ttyHandedOver(StalledLine& line) {
    int master = -1, slave = -1;
    openPty(master, slave);
    line.held = {master, slave};
    line.port = adoptTtySerialPort(slave, lineSettings());
}

void stdioPipes(StalledLine& line) {
    int toDoor[2], fromDoor[2];
    ASSERT_EQ(::pipe(toDoor), 0);
    ASSERT_EQ(::pipe(fromDoor), 0);
    line.held = {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]};
    line.port = openStdioSerialPort(toDoor[0], fromDoor[1]);
}

void stdioSocketPair(StalledLine& line) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    line.held = {ends[0], ends[1]};
    line.port = openStdioSerialPort(ends[0], ends[0]);
}

void stdioTerminal(StalledLine& line) {
    int master = -1, slave = -1;
    openPty(master, slave);
    line.held = {master, slave};
    line.port = openStdioSerialPort(slave, slave);
}

void rawSocket(StalledLine& line) {
    const auto [callerFd, doorFd] = testing::loopbackTcpPair();
    line.held = {callerFd, doorFd};
    line.port = openStdioSerialPort(doorFd, doorFd);
}

void telnetSocket(StalledLine& line) {
    const auto [callerFd, doorFd] = testing::loopbackTcpPair();
    line.held = {callerFd, doorFd};
    line.port = openTelnetSerialPort(doorFd, doorFd);
}

struct LineKind {
    const char* name;
    std::function<void(StalledLine&)> open;
};

TEST(StalledCallerTest, TheLineFillsAndClosesWithoutWaitingForTheCaller) {
    const LineKind kinds[] = {
        {"tty device", ttyDevice},         {"tty handed over", ttyHandedOver},
        {"stdio pipes", stdioPipes},       {"stdio socket pair", stdioSocketPair},
        {"stdio terminal", stdioTerminal}, {"raw socket", rawSocket},
        {"telnet socket", telnetSocket},
    };
    const std::string chunk(4096, 'z');
    for (const LineKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        StalledLine line;
        kind.open(line);
        ASSERT_NE(line.port, nullptr);
        std::size_t sent = 0;
        std::size_t took = 1;
        while (took != 0 && sent < 64 * 1024 * 1024) {
            took = line.port->trySend(chunk);
            sent += took;
        }
        EXPECT_EQ(took, 0u) << "line took " << sent << " bytes and never filled";
        // A close that drained into a caller who never reads would hang here.
        const auto started = Clock::now();
        line.port->close();
        line.port->finish();
        EXPECT_LT(Clock::now() - started, 5s);
    }
}

}  // namespace
}  // namespace vantrell::platform
