// The door's side of the sysop's console over a real Unix socket: how the
// socket file is made, replaced, left alone and removed; who may attach; what
// an attached console gets and sends; and that a console never holds the
// door back.
#include "platform/console/console_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/console_peer.hpp"
#include "support/e2e_harness.hpp"
#include "support/pc_keys.hpp"
#include "support/unprivileged_child.hpp"

namespace vantrell::platform {
namespace {

namespace fs = std::filesystem;
namespace console = model::console;
using console::FrameType;
using testing::ConsolePeer;
using namespace std::chrono_literals;

// Each test works in a node directory of its own as the current directory.
class ConsoleServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(node.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    std::unique_ptr<ConsoleServer> listen() {
        std::unique_ptr<ConsoleServer> server = ConsoleServer::listenHere(screen, whyNot);
        EXPECT_TRUE(server) << whyNot;
        return server;
    }
    fs::path socketPath() const { return node / "vantrell.sock"; }

    // Serves until `done` holds or patience runs out, as the door's wait
    // would: one blocking poll at a time over the server's entries.
    bool serveUntil(ConsoleServer& server, const std::function<bool()>& done) {
        for (int round = 0; round < 200; ++round) {
            if (done()) return true;
            pollfd fds[ConsoleServer::kMostPollEntries];
            const int count = server.fillPoll(fds);
            if (::poll(fds, static_cast<nfds_t>(count), 50) > 0) server.serve(fds, count);
        }
        return false;
    }
    // A console that has said Hello and been welcomed.
    std::unique_ptr<ConsolePeer> attached(ConsoleServer& server) {
        auto peer = std::make_unique<ConsolePeer>(socketPath());
        EXPECT_TRUE(peer->connected());
        peer->hello();
        EXPECT_TRUE(serveUntil(server, [&] {
            const auto frame = peer->next(10ms);
            return frame && frame->type == FrameType::Welcome;
        }));
        EXPECT_TRUE(peer->waitFor(FrameType::Screen));
        return peer;
    }

    e2e::NodeDirectory node;
    model::PcScreen screen;
    std::string whyNot;

private:
    fs::path previous_;
};

// A socket bound and closed again: what a killed run leaves behind.
void leaveStaleSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(ConsoleServerTest, SocketIsMadeForTheOwnerAloneAndRemovedAtTheEnd) {
    const mode_t umaskBefore = ::umask(0);
    ::umask(umaskBefore);
    auto server = listen();
    struct stat st {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(::umask(umaskBefore), umaskBefore) << "the process umask stays as it was";

    server->finish();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
    server.reset();
}

TEST_F(ConsoleServerTest, StaleSocketFromAKilledRunIsReplaced) {
    leaveStaleSocket(socketPath());
    auto server = listen();
    ConsolePeer peer(socketPath());
    EXPECT_TRUE(peer.connected()) << "a live socket now: " << std::strerror(peer.connectError());
}

// Nothing by the socket's name that is not a socket of a dead run is
// followed, replaced or removed; the run says why it has no console.
TEST_F(ConsoleServerTest, WhatIsNotAStaleSocketIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* why;
    };
    std::unique_ptr<ConsoleServer> live;
    const std::vector<Case> cases = {
        {"regular file", [&] { node.write("vantrell.sock", "mine"); }, "not a socket"},
        {"symbolic link to a file",
         [&] {
             node.write("target", "mine");
             fs::create_symlink(node / "target", socketPath());
         },
         "not a socket"},
        {"dangling symbolic link", [&] { fs::create_symlink(node / "nowhere", socketPath()); }, "not a socket"},
        {"directory", [&] { fs::create_directory(socketPath()); }, "not a socket"},
        {"another door's live socket", [&] { live = ConsoleServer::listenHere(screen, whyNot); },
         "another door is running here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const auto before = fs::symlink_status(socketPath()).type();
        whyNot.clear();
        EXPECT_EQ(ConsoleServer::listenHere(screen, whyNot), nullptr);
        EXPECT_NE(whyNot.find("vantrell: no console for this run: "), std::string::npos) << whyNot;
        EXPECT_NE(whyNot.find(c.why), std::string::npos) << whyNot;
        EXPECT_EQ(fs::symlink_status(socketPath()).type(), before);
        if (fs::exists(node / "target")) {
            EXPECT_EQ(node.read("target"), "mine");
        }
        if (live) {
            ConsolePeer peer(socketPath());
            EXPECT_TRUE(peer.connected()) << "the other door keeps its console";
            live.reset();
        }
        fs::remove(socketPath());
        fs::remove(node / "target");
    }
}

TEST_F(ConsoleServerTest, EndingRemovesTheSocketOnlyWhileItIsStillOurs) {
    auto server = listen();
    fs::remove(socketPath());
    node.write("vantrell.sock", "planted since");
    server->finish();
    EXPECT_EQ(node.read("vantrell.sock"), "planted since");
}

TEST_F(ConsoleServerTest, ReadOnlyDirectoryGivesARunWithoutConsoleAndSaysWhy) {
    const std::string dir = node.path();
    const int result = testing::resultAsUnprivilegedUser(node.path(), [dir] {
        if (::chmod(dir.c_str(), 0500) != 0) return 10;
        model::PcScreen local;
        std::string why;
        const bool none = ConsoleServer::listenHere(local, why) == nullptr;
        ::chmod(dir.c_str(), 0700);
        if (!none) return 11;
        return why == "vantrell: no console for this run: vantrell.sock cannot be created (Permission denied)" ? 0 : 12;
    });
    EXPECT_EQ(result, 0);
}

// Welcome and the screen at once, a screen at each draw point that changed
// something, bells, keys from every console tagged with it, End at the end.
TEST_F(ConsoleServerTest, AttachedConsolesSeeTheScreenAndTheirKeysCount) {
    screen.write("before anyone came", true);
    auto server = listen();
    ConsolePeer first(socketPath());
    first.hello();
    ASSERT_TRUE(serveUntil(*server, [&] { return server->anyAttached(); }));
    const auto welcome = first.next();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->type, FrameType::Welcome);
    EXPECT_EQ(console::decodeWelcome(welcome->payload), console::kVersion);
    ASSERT_TRUE(first.waitFor(FrameType::Screen));
    EXPECT_EQ(first.row(1), "before anyone came");

    ConsolePeer second(socketPath());
    second.hello();
    ASSERT_TRUE(serveUntil(*server, [&] { return second.next(100ms).has_value(); }));
    ASSERT_TRUE(second.waitFor(FrameType::Screen));

    server->publish();  // nothing changed since the consoles got it
    screen.setColours(14, 1);
    screen.write("then more", false);
    server->publish();
    server->bell();
    for (ConsolePeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->waitFor(FrameType::Bell));
        EXPECT_EQ(peer->framesOf(FrameType::Screen), 2);
        EXPECT_EQ(peer->row(2), "then more");
        EXPECT_EQ(peer->screen().at(2, 1), (model::PcScreen::Cell{'t', 14, 1}));
    }

    first.key(testing::functionKey(10));
    second.key(testing::greyUp());
    first.key(testing::letterKey('a'));
    std::vector<ConsoleServer::Key> keys;
    ASSERT_TRUE(serveUntil(*server, [&] {
        for (auto& key : server->takeKeys()) keys.push_back(key);
        return keys.size() == 3;
    }));
    std::vector<model::PcKey> fromFirst;
    std::vector<model::PcKey> fromSecond;
    for (const auto& key : keys) (key.console == keys.front().console ? fromFirst : fromSecond).push_back(key.key);
    EXPECT_EQ(fromFirst, (std::vector<model::PcKey>{testing::functionKey(10), testing::letterKey('a')}));
    EXPECT_EQ(fromSecond, (std::vector<model::PcKey>{testing::greyUp()}));

    screen.write(" and the end", false);
    server->finish();
    for (ConsolePeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->waitFor(FrameType::End));
        EXPECT_EQ(peer->row(2), "then more and the end") << "the last screen comes before End";
        EXPECT_TRUE(peer->waitForClose());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
}

// A console of another version is told why; a peer that does not speak the
// protocol, or breaks it, is closed without a word; the others go on.
TEST_F(ConsoleServerTest, WrongVersionIsRefusedAndBrokenPeersAreClosed) {
    auto server = listen();
    auto good = attached(*server);
    struct Case {
        const char* name;
        std::function<void(ConsolePeer&)> speak;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"version 3", [](ConsolePeer& p) { p.hello(3); },
         "vantrell: this door speaks console version 1 or 2, the console speaks 3"},
        {"version 258", [](ConsolePeer& p) { p.hello(258); },
         "vantrell: this door speaks console version 1 or 2, the console speaks 258"},
        {"an Ask from a console of the first version",
         [](ConsolePeer& p) {
             p.hello();
             p.send(FrameType::Ask, console::encodeAsk(40));
         },
         ""},
        {"an Ask without its pace",
         [](ConsolePeer& p) {
             p.hello(console::kAskingVersion);
             p.send(FrameType::Ask);
         },
         ""},
        {"not our magic", [](ConsolePeer& p) { p.send(FrameType::Hello, std::string("OTHER-CONSOLE\x01\x00", 15)); },
         ""},
        {"a key before hello", [](ConsolePeer& p) { p.key(testing::functionKey(10)); }, ""},
        {"an unknown frame type", [](ConsolePeer& p) { p.sendBytes(std::string("Q\0\0", 3)); }, ""},
        {"an over-long frame", [](ConsolePeer& p) { p.sendBytes(std::string("K\x01\x20", 3)); }, ""},
        {"a screen sent to the door",
         [](ConsolePeer& p) {
             p.hello();
             p.send(FrameType::Screen, console::encodeScreen(model::PcScreen{}));
         },
         ""},
        {"a key that is no key",
         [](ConsolePeer& p) {
             p.hello();
             p.send(FrameType::Key, "\x1e");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsolePeer peer(socketPath());
        ASSERT_TRUE(peer.connected());
        c.speak(peer);
        std::string refusal;
        ASSERT_TRUE(serveUntil(*server, [&] {
            if (const auto frame = peer.next(20ms); frame && frame->type == FrameType::Refused)
                refusal = frame->payload;
            return peer.closedByDoor();
        }));
        EXPECT_EQ(refusal, c.refusal);
    }
    EXPECT_TRUE(server->anyAttached());
    good->key(testing::letterKey('z'));
    std::vector<ConsoleServer::Key> keys;
    ASSERT_TRUE(serveUntil(*server, [&] {
        keys = server->takeKeys();
        return !keys.empty();
    }));
    EXPECT_EQ(keys.front().key, testing::letterKey('z'));
}

TEST_F(ConsoleServerTest, AnotherUserIsRefusedEvenWhenTheFileLetsThemIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto server = listen();
    // The file's mode alone would keep nobody out; giving the socket away
    // leaves only the credentials check between nobody and the door.
    std::atomic<bool> stop{false};
    std::thread door([&] {
        while (!stop) {
            pollfd fds[ConsoleServer::kMostPollEntries];
            const int count = server->fillPoll(fds);
            if (::poll(fds, static_cast<nfds_t>(count), 20) > 0) server->serve(fds, count);
        }
    });
    const std::string path = socketPath();
    const int result = testing::resultAsUnprivilegedUser(node.path(), [path] {
        ConsolePeer peer(path);
        if (!peer.connected()) return 10;
        try {
            peer.hello();
        } catch (const std::runtime_error&) {
            // The door may refuse and close before the hello reaches it.
        }
        const auto frame = peer.next(5s);
        if (!frame || frame->type != FrameType::Refused) return 11;
        if (frame->payload != "vantrell: this door belongs to another user") return 12;
        return peer.waitForClose() ? 0 : 13;
    });
    stop = true;
    door.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(server->anyAttached());
}

TEST_F(ConsoleServerTest, AConsoleTooManyIsRefused) {
    auto server = listen();
    std::vector<std::unique_ptr<ConsolePeer>> peers;
    for (int i = 0; i < ConsoleServer::kMostConsoles; ++i) peers.push_back(attached(*server));
    ConsolePeer extra(socketPath());
    extra.hello();
    ASSERT_TRUE(serveUntil(*server, [&] { return extra.next(20ms), extra.closedByDoor(); }));
    EXPECT_EQ(extra.framesOf(FrameType::Refused), 1);
}

// Connections that never say Hello, more than the consoles and the waiting
// room together: the sysop's console still gets in, and the silent ones are
// closed at their deadline by a wait that sleeps until then, not before.
TEST_F(ConsoleServerTest, ConnectionsThatNeverSayHelloKeepNoConsoleOutAndAreClosedAtTheirDeadline) {
    constexpr int kHelloMillis = 300;
    std::unique_ptr<ConsoleServer> server =
        ConsoleServer::listenHere(screen, whyNot, model::timing::kConsoleStallMillis, kHelloMillis);
    ASSERT_TRUE(server) << whyNot;
    std::vector<std::unique_ptr<ConsolePeer>> silent;
    for (int i = 0; i < ConsoleServer::kMostConsoles + ConsoleServer::kMostAwaitingHello; ++i) {
        silent.push_back(std::make_unique<ConsolePeer>(socketPath()));
        ASSERT_TRUE(silent.back()->connected());
        server->serveNow();
    }
    const auto lastConnected = std::chrono::steady_clock::now();
    auto sysop = attached(*server);
    ASSERT_TRUE(server->anyAttached());
    // Closed without a word: the end of the stream is all there is to read.
    auto stillOpen = [&] {
        int open = 0;
        char byte;
        for (const auto& peer : silent) open += ::recv(peer->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? 0 : 1;
        return open;
    };
    const int waiting = stillOpen();
    EXPECT_GT(waiting, 0) << "closed before their deadline";
    EXPECT_LE(waiting, ConsoleServer::kMostAwaitingHello) << "the oldest make room for newcomers";

    int rounds = 0;
    auto allClosed = [&] { return stillOpen() == 0; };
    while (!allClosed() && std::chrono::steady_clock::now() - lastConnected < 3s) {
        pollfd fds[ConsoleServer::kMostPollEntries];
        const int count = server->fillPoll(fds);
        ASSERT_LE(count, ConsoleServer::kMostPollEntries);
        if (::poll(fds, static_cast<nfds_t>(count), 1000) > 0) server->serve(fds, count);
        ++rounds;
    }
    const auto waited = std::chrono::steady_clock::now() - lastConnected;
    EXPECT_TRUE(allClosed());
    EXPECT_GE(waited, std::chrono::milliseconds(kHelloMillis - 20));
    EXPECT_LT(waited, 2s) << "the deadline wakes the wait";
    EXPECT_LE(rounds, ConsoleServer::kMostAwaitingHello + 1) << "the wait spun instead of sleeping: " << rounds;

    // Only the console is left, and the wait is for its input alone.
    pollfd fds[ConsoleServer::kMostPollEntries];
    EXPECT_EQ(server->fillPoll(fds), 2);
    EXPECT_TRUE(server->anyAttached());
}

// A console of the asking version is sent no screen until it asks, then
// drawn screens at most as often as it asked (the last of a burst when its
// time comes, without another draw), none once it asks for none, and no
// bells; a first-version console beside it still gets every change and bell.
TEST_F(ConsoleServerTest, AConsoleThatAsksGetsDrawnScreensAtItsPaceAndNoBells) {
    auto server = listen();
    auto everything = attached(*server);
    ConsolePeer asking(socketPath());
    asking.hello(console::kAskingVersion);
    ASSERT_TRUE(serveUntil(*server, [&] {
        const auto frame = asking.next(10ms);
        return frame && frame->type == FrameType::Welcome &&
               console::decodeWelcome(frame->payload) == console::kAskingVersion;
    }));
    ASSERT_TRUE(asking.waitFor(FrameType::Screen)) << "the Welcome's screen comes unasked";
    const auto serveAWhile = [&] {
        for (int round = 0; round < 5; ++round) {
            pollfd fds[ConsoleServer::kMostPollEntries];
            const int count = server->fillPoll(fds);
            if (::poll(fds, static_cast<nfds_t>(count), 20) > 0) server->serve(fds, count);
        }
    };
    const auto ask = [&](std::uint16_t millis) { asking.send(FrameType::Ask, console::encodeAsk(millis)); };

    screen.write("not asked for", true);
    server->publish();
    server->bell();
    serveAWhile();
    EXPECT_FALSE(asking.next(50ms)) << "nothing before an Ask";

    screen.write("half way", false);
    ask(500);
    serveAWhile();
    EXPECT_FALSE(asking.next(50ms)) << "a screen between draw points is not sent";
    screen.write(" and drawn", true);
    server->publish();
    ASSERT_TRUE(asking.waitFor(FrameType::Screen, 1s)) << "the first draw after the Ask goes at once";
    EXPECT_EQ(asking.row(2), "half way and drawn");

    screen.write("too soon", true);
    server->publish();
    server->bell();
    serveAWhile();
    EXPECT_FALSE(asking.next(50ms)) << "no second screen within the pace, and no bell";
    ASSERT_TRUE(serveUntil(*server, [&] { return asking.next(10ms).has_value(); }))
        << "the held-back screen comes when its time does, without another draw";
    EXPECT_EQ(asking.row(3), "too soon");

    ask(0);
    serveAWhile();
    screen.write("after none was asked for", true);
    server->publish();
    serveAWhile();
    EXPECT_FALSE(asking.next(600ms));
    EXPECT_EQ(asking.framesOf(FrameType::Screen), 3);
    EXPECT_EQ(asking.framesOf(FrameType::Bell), 0);

    ASSERT_TRUE(everything->waitForScreen(
        [](const model::PcScreen& s) { return s.rowText(4).starts_with("after none was asked for"); }));
    EXPECT_EQ(everything->framesOf(FrameType::Screen), 5);
    EXPECT_EQ(everything->framesOf(FrameType::Bell), 2);
}

// A console that reads nothing: every draw returns at once, the console is
// kept, and once it reads it gets the latest screen, not a backlog of all.
TEST_F(ConsoleServerTest, AConsoleThatStopsReadingNeverHoldsTheDoorBack) {
    auto server = listen();
    auto stalled = attached(*server);
    for (int i = 0; i < 5000; ++i) {
        screen.write("line " + std::to_string(i), true);
        server->publish();
    }
    ASSERT_TRUE(server->anyAttached());
    pollfd fds[ConsoleServer::kMostPollEntries];
    const int count = server->fillPoll(fds);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(fds[1].events & POLLOUT, POLLOUT) << "room for the waiting screen is waited for";

    // Reading now: the console catches up with far fewer screens than draws.
    ASSERT_TRUE(screen.rowText(23).starts_with("line 4999"));
    std::thread reader([&] {
        stalled->waitForScreen([](const model::PcScreen& s) { return s.rowText(23).starts_with("line 4999"); });
    });
    serveUntil(*server, [&] {
        pollfd entries[ConsoleServer::kMostPollEntries];
        server->fillPoll(entries);
        return (entries[1].events & POLLOUT) == 0;
    });
    reader.join();
    EXPECT_TRUE(stalled->screen().rowText(23).starts_with("line 4999"));
    EXPECT_LT(stalled->framesOf(FrameType::Screen), 1000);

    // Caught up and idle: only input is waited for, so the wait blocks.
    const int idle = server->fillPoll(fds);
    for (int i = 0; i < idle; ++i) EXPECT_EQ(fds[i].events, POLLIN);
}

TEST_F(ConsoleServerTest, AConsoleThatTakesNothingForLongIsDropped) {
    std::unique_ptr<ConsoleServer> server = ConsoleServer::listenHere(screen, whyNot, 1000);
    ASSERT_TRUE(server) << whyNot;
    auto stalled = attached(*server);
    // Enough screens to fill the socket, well within the bound.
    for (int i = 0; i < 500; ++i) {
        screen.write("line " + std::to_string(i), true);
        server->publish();
    }
    ASSERT_TRUE(server->anyAttached()) << "a moment without reading is no reason to drop it";
    std::this_thread::sleep_for(1100ms);
    screen.write("one more", true);
    server->publish();
    EXPECT_FALSE(server->anyAttached()) << "dropped at the first draw point past the bound";
}

TEST_F(ConsoleServerTest, ShellOnAConsoleLastsUntilItIsDoneOrGone) {
    int signals[2];
    ASSERT_EQ(::pipe(signals), 0);
    struct Case {
        const char* name;
        std::function<void(ConsolePeer&)> afterRequest;
    };
    const std::vector<Case> cases = {
        {"shell done", [](ConsolePeer& p) { p.send(FrameType::ShellDone); }},
        {"console detached", [](ConsolePeer& p) { p.close(); }},
        {"a termination signal", [&](ConsolePeer&) { (void)!::write(signals[1], "s", 1); }},
    };
    auto server = listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = attached(*server);
        const int id = server->someConsole();
        std::atomic<bool> ended{false};
        std::thread sysop([&] {
            if (!peer->waitFor(FrameType::ShellRequest)) return;
            // The door is still in its shell while the sysop's is running.
            std::this_thread::sleep_for(100ms);
            ended = true;
            c.afterRequest(*peer);
        });
        server->runShellOn(id, signals[0]);
        EXPECT_TRUE(ended) << "returned before the console's shell ended";
        sysop.join();
        EXPECT_EQ(peer->framesOf(FrameType::ShellRequest), 1);
        char drained;
        if (std::string(c.name) == "a termination signal") (void)!::read(signals[0], &drained, 1);
        peer.reset();
        EXPECT_TRUE(serveUntil(*server, [&] { return !server->anyAttached(); }));
    }
    ::close(signals[0]);
    ::close(signals[1]);
}

}  // namespace
}  // namespace vantrell::platform
