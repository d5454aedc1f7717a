// The console's socket to the door on real files and sockets: what it finds
// in the socket's place, whose listener it trusts, and bytes both ways until
// the door closes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/machine/real_console_system.hpp"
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

constexpr uid_t kNobody = 65534;

// A door played by nobody on vantrell.sock in `node`. It listens under
// another name first and renames the socket, so it listens from the moment
// vantrell.sock is there. received(): the bytes that came before the
// console closed, 250 when nobody connected, 251 when the console stayed.
class NobodysListener {
public:
    explicit NobodysListener(const std::filesystem::path& node) {
        const std::string dir = node.string();
        thread_ = std::thread([this, dir] {
            result_ = testing::resultAsUnprivilegedUser(scratch_.path(), [dir] {
                const int fd = boundSocket(dir + "/listening.sock");
                if (fd < 0 || ::rename((dir + "/listening.sock").c_str(), (dir + "/vantrell.sock").c_str()) != 0)
                    return 252;
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, 10000) != 1) return 250;
                const int console = ::accept(fd, nullptr, nullptr);
                int received = 0;
                for (;;) {
                    pollfd reading{console, POLLIN, 0};
                    if (::poll(&reading, 1, 10000) != 1) return 251;
                    char bytes[256];
                    const ssize_t n = ::read(console, bytes, sizeof bytes);
                    if (n <= 0) return std::min(received, 200);
                    received += static_cast<int>(n);
                }
            });
        });
        for (int tries = 0; tries < 1000 && !std::filesystem::is_socket(node / "vantrell.sock"); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~NobodysListener() {
        if (thread_.joinable()) thread_.join();
    }
    int received() {
        thread_.join();
        return result_;
    }

private:
    NodeDirectory scratch_;
    std::thread thread_;
    int result_ = -1;
};

// Root's console sends its keys only to a door run by root or by whoever
// owns both the node directory and vantrell.sock in it, so a stranger's
// socket in a directory others may write to gets nothing at all.
TEST(ConsoleSocket, OnlyTheOwnerOfTheDirectoryAndSocketOrRootIsTrustedAsTheDoor) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    const struct Case {
        const char* name;
        uid_t directoryOwner;
        bool rootListens;
        bool socketGivenToRoot;
        Outcome outcome;
        std::string detail;
    } cases[] = {
        {"a stranger's door in a directory others may write to", 0, false, false, Outcome::NotItsOwner,
         "it runs as nobody; the directory belongs to root, vantrell.sock to nobody"},
        {"a socket file that is not its listener's", kNobody, false, true, Outcome::NotItsOwner,
         "it runs as nobody; the directory belongs to nobody, vantrell.sock to root"},
        {"the board user's door in its own directory", kNobody, false, false, Outcome::Connected, ""},
        {"root's door in the board user's directory", kNobody, true, false, Outcome::Connected, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDirectory node;
        ASSERT_EQ(::chmod(node.path().c_str(), 0777), 0);
        ASSERT_EQ(::chown(node.path().c_str(), c.directoryOwner, c.directoryOwner), 0);
        const std::string path = (node / "vantrell.sock").string();
        RealConsoleSystem system;
        if (c.rootListens) {
            const int listener = boundSocket(path);
            ASSERT_GE(listener, 0);
            EXPECT_EQ(system.connect(path).outcome, c.outcome);
            ::close(listener);
            continue;
        }
        NobodysListener door(node.path());
        if (c.socketGivenToRoot) {
            ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);
        }
        const runtime::ConsoleConnection connection = system.connect(path);
        EXPECT_EQ(connection.outcome, c.outcome);
        EXPECT_EQ(connection.detail, c.detail);
        if (connection.outcome == Outcome::Connected) {
            EXPECT_TRUE(system.sendDoor("Hello"));
        }
        system.closeDoor();
        EXPECT_EQ(door.received(), connection.outcome == Outcome::Connected ? 5 : 0);
    }
}

}  // namespace
}  // namespace vantrell::platform
