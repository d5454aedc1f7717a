// The console's socket to the door on real files and sockets: what it finds
// in the socket's place, and bytes both ways until the door closes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/real_console_system.hpp"
#include "support/e2e_harness.hpp"
#include "support/unprivileged_child.hpp"

namespace vantrell::platform {
namespace {

using e2e::NodeDirectory;
using Outcome = runtime::ConsoleConnection::Outcome;

// A socket bound at `path`, listening unless told not to; -1 when the path
// does not fit a socket address (the caller then binds through the directory).
int boundSocket(const std::filesystem::path& path, bool listening = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    if (listening && ::listen(fd, 4) != 0) return -1;
    return fd;
}

TEST(ConsoleSocket, SaysWhatIsInTheSocketsPlace) {
    NodeDirectory node;
    node.write("file.sock", "not a socket");
    ::mkfifo((node / "fifo.sock").c_str(), 0600);
    const int stale = boundSocket(node / "stale.sock", false);
    ASSERT_GE(stale, 0);
    ::close(stale);  // the file stays, as a killed door leaves it

    RealConsoleSystem system;
    EXPECT_EQ(system.connect((node / "vantrell.sock").string()).outcome, Outcome::Missing);
    EXPECT_EQ(system.connect((node / "nowhere/vantrell.sock").string()).outcome, Outcome::NoDirectory);
    EXPECT_EQ(system.connect((node / "file.sock/vantrell.sock").string()).outcome, Outcome::NoDirectory);
    EXPECT_EQ(system.connect((node / "file.sock").string()).outcome, Outcome::NotASocket);
    EXPECT_EQ(system.connect((node / "fifo.sock").string()).outcome, Outcome::NotASocket);
    EXPECT_EQ(system.connect((node / "stale.sock").string()).outcome, Outcome::NobodyListening);
}

TEST(ConsoleSocket, CarriesBytesBothWaysUntilTheDoorCloses) {
    NodeDirectory node;
    const int listener = boundSocket(node / "vantrell.sock");
    ASSERT_GE(listener, 0);
    RealConsoleSystem system;
    ASSERT_EQ(system.connect((node / "vantrell.sock").string()).outcome, Outcome::Connected);
    const int door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(door, 0);

    EXPECT_TRUE(system.sendDoor("Hello"));
    char got[16] = {};
    EXPECT_EQ(::read(door, got, sizeof got), 5);
    EXPECT_STREQ(got, "Hello");

    EXPECT_FALSE(system.wait(0, false).door) << "nothing came yet";
    ASSERT_EQ(::write(door, "Screen", 6), 6);
    EXPECT_TRUE(system.wait(5000, false).door);
    EXPECT_EQ(system.readDoor(), "Screen");

    ::close(door);
    EXPECT_TRUE(system.wait(5000, false).door) << "a closing door wakes the wait";
    EXPECT_EQ(system.readDoor(), std::nullopt);
    ::close(listener);
}

TEST(ConsoleSocket, ReachesASocketWhosePathIsTooLongForASocketAddress) {
    NodeDirectory node;
    std::filesystem::path deep = node.path();
    while (deep.string().size() < 120) deep /= "node-directory-with-a-long-name";
    std::filesystem::create_directories(deep);
    // Bound from inside the directory, as the door binds its own.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(deep);
    const int listener = boundSocket("vantrell.sock");
    std::filesystem::current_path(before);
    ASSERT_GE(listener, 0);

    RealConsoleSystem system;
    EXPECT_EQ(system.connect((deep / "vantrell.sock").string()).outcome, Outcome::Connected);
    ::close(listener);
}

TEST(ConsoleSocket, AnotherUsersSocketIsDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user's";
    NodeDirectory node;
    NodeDirectory scratch;
    ::chmod(node.path().c_str(), 0755);
    const int listener = boundSocket(node / "vantrell.sock");
    ASSERT_GE(listener, 0);
    ::chmod((node / "vantrell.sock").c_str(), 0600);

    const std::string path = (node / "vantrell.sock").string();
    const int outcome = testing::resultAsUnprivilegedUser(scratch.path(), [&] {
        RealConsoleSystem system;
        return static_cast<int>(system.connect(path).outcome);
    });
    EXPECT_EQ(outcome, static_cast<int>(Outcome::Denied));
    ::close(listener);
}

}  // namespace
}  // namespace vantrell::platform
