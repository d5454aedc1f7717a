// A DOOR32.SYS run of the built program: the board's TCP socket passed to
// the door as an inherited descriptor, and a telnet client at the caller's
// end of it; the sysop's side headless, so the local screen comes out as
// text at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/watched_screen.hpp"
#include "support/telnet_client.hpp"

namespace {

using namespace vantrell::e2e;
using vantrell::testing::TelnetClient;
using namespace std::chrono_literals;

// A 255 among the announcement's bytes goes out doubled.
const std::vector<std::string> kAnnouncement = {"Tonight: the door is open.", "Sysop is \xb2 in \xff now."};
const std::string kContinue = "] to continue...";
const std::string kCarrierNotice = "Carrier Dropped - Returning to Night Owl BBS";

class Door32RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (doorBinary().empty()) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
    }

    // Writes the node's files for a DOOR32.SYS naming `handle` with comm
    // type `commType` (the file name in the configuration in another case,
    // as boards write it) and starts the door with the board's socket open.
    void start(const std::string& commType, int handle, const std::string& ports = "") {
        start(commType, std::to_string(handle), ports);
    }
    void start(const std::string& commType, const std::string& handle, const std::string& ports = "") {
        node.writeAnnouncement(kAnnouncement);
        node.write("door32.sys",
                   crlfLines({commType, handle, "38400", boardName, "17", "Jane Caller", "jc", "20", "30", "1", "3"}));
        node.write("van20.cfg",
                   crlfLines({"Night Owl BBS", "Sam", "Sysop", (node / "DOOR32.SYS").string(), "NO", "3"}));
        if (!ports.empty()) node.write("vantrell.ports", ports);
        door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{(node / "van20.cfg").string()});
    }

    void startWithSocket() {
        const auto [clientFd, boardFd] = vantrell::testing::loopbackTcpPair(true);
        client = std::make_unique<TelnetClient>(clientFd);
        start("2", boardFd);
        // The board keeps no copy here: the door's end is the only one.
        ::close(boardFd);
    }

    bool clientSees(const std::string& text) {
        return client->waitUntil([&] { return client->data().find(text) != std::string::npos; });
    }

    // The sysop's screen, as a console sees it to the end of the run.
    void watchScreen() {
        screen = std::make_unique<WatchedScreen>(node.path());
        ASSERT_TRUE(screen->attached()) << door->errors();
    }
    std::vector<std::string> localRows() const { return screen->lastRows(); }

    // The run ended as the trap ends one: status 0, the error's line in
    // vantrell.err (removed again for the next case), and `report` on
    // standard error.
    void expectTrapped(int error, const std::string& report) {
        const std::time_t started = std::time(nullptr);
        ASSERT_EQ(door->waitForExit(), 0) << door->errors();
        const std::string log = node.read("vantrell.err").value_or("<none>");
        EXPECT_TRUE(isErrorLogLine(log, error, started - 10, std::time(nullptr))) << visible(log);
        ::unlink((node / "vantrell.err").c_str());
        EXPECT_THAT(door->errors(), ::testing::HasSubstr(report));
    }

    // Line 4 of DOOR32.SYS: a board whose socket doors speak telnet.
    std::string boardName = "Mystic BBS 1.12";
    NodeDirectory node;
    std::unique_ptr<TelnetClient> client;
    std::unique_ptr<DoorProcess> door;
    std::unique_ptr<WatchedScreen> screen;
};

TEST_F(Door32RunTest, TelnetCallerGetsTheDoorsBytesAndTypesCharacterAtATime) {
    startWithSocket();
    ASSERT_TRUE(clientSees(kContinue)) << visible(client->data()) << door->errors();
    EXPECT_EQ(visible(client->data()), visible(callerOpening(kAnnouncement)));
    EXPECT_NE(client->raw().find("in \xff\xff now."), std::string::npos) << "255 goes out doubled";
    // The door echoes, suppresses go-ahead and speaks binary both ways.
    for (const char* offer : {"WILL 1", "WILL 3", "WILL 0", "DO 0"}) EXPECT_TRUE(client->saw(offer)) << offer;
    watchScreen();

    // Each key comes back on its own, before the next is sent: the client
    // need not wait for a whole line, and shows nothing itself.
    const std::size_t before = client->data().size();
    client->offer(251, 31);  // WILL NAWS, as a real client offers it
    client->send("a");
    ASSERT_TRUE(client->waitUntil([&] { return client->data().size() == before + 1; }));
    client->send("b");
    ASSERT_TRUE(client->waitUntil([&] { return client->data().size() == before + 2; }));
    EXPECT_EQ(client->data().substr(before), "ab");
    // ENTER as a telnet client sends it outside binary mode.
    client->sendRaw(std::string("\r\0", 2));

    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    client->waitUntil(
        [&] { return client->data().size() >= callerOpening(kAnnouncement).size() + 2 + callerClosing().size(); });
    EXPECT_EQ(visible(client->data()), visible(callerOpening(kAnnouncement) + "ab" + callerClosing()));
    EXPECT_EQ(door->errors(), "");

    // No negotiation byte reached the sysop's screen: it shows the text as
    // the caller sees it, the name and the speed from DOOR32.SYS.
    std::vector<std::string> rows = localRows();
    ASSERT_EQ(rows.size(), 25u);
    std::vector<std::string> expected = titleRows();
    expected.insert(expected.end(), {"Tonight: the door is open.", "Sysop is \u2593 in \u00a0 now.", "",
                                     "Press [ENTER] to continue...ab", "",
                                     "\u00ab Turning control over to door program.... Meeoow \u00bb"});
    expected.resize(23);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 23), expected);
    EXPECT_THAT(rows[23], ::testing::AnyOf(::testing::Eq(statusBarTop("Jane Caller", "38400", 29)),
                                           ::testing::Eq(statusBarTop("Jane Caller", "38400", 28))));
}

// Synchronet hands a socket door its passthru socket: its own side speaks
// telnet with the caller, so the door's bytes go bare and a 255 once.
TEST_F(Door32RunTest, SynchronetsSocketCarriesTheBytesBare) {
    boardName = "Synchronet BBS for Linux  Version 3.22a";
    startWithSocket();
    ASSERT_TRUE(clientSees(kContinue)) << visible(client->raw()) << door->errors();
    EXPECT_EQ(visible(client->raw()), visible(callerOpening(kAnnouncement)));
    EXPECT_NE(client->raw().find("in \xff now."), std::string::npos) << "255 goes out once";
    client->sendRaw("\r");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
}

TEST_F(Door32RunTest, ClosingTheConnectionIsALostCarrier) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        startWithSocket();
        ASSERT_TRUE(clientSees(kContinue)) << visible(client->data()) << door->errors();
        watchScreen();
        client->close(reset);
        ASSERT_EQ(door->waitForExit(10s), 0) << door->errors();
        const std::string shown = screen->lastText();
        EXPECT_NE(shown.find(kCarrierNotice), std::string::npos) << shown;
        EXPECT_FALSE(node.read("vantrell.err").has_value()) << "a hang-up is no failure";
    }
}

// Debian's telnet client, in a tmux pane, as a caller of a board that hands
// the door its socket: it shows each key once, as the door echoes it.
TEST_F(Door32RunTest, RealTelnetClientTypesCharacterAtATime) {
    const std::string telnet = "/usr/bin/telnet";
    if (!tmuxInstalled() || ::access(telnet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs tmux and telnet";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    TmuxPane::Options options;
    options.program = telnet;
    TmuxPane pane(node.path(), {"127.0.0.1", std::to_string(ntohs(address.sin_port))}, options);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, static_cast<int>(kPatience.count())), 1) << pane.screen();
    const int boardFd = ::accept4(listener, nullptr, nullptr, 0);
    ::close(listener);
    ASSERT_GE(boardFd, 0);
    start("2", boardFd);
    ::close(boardFd);

    ASSERT_TRUE(pane.waitFor(kContinue)) << pane.screen() << door->errors();
    const auto promptRow = [&] {
        for (const std::string& row : pane.rows()) {
            if (row.find(kContinue) != std::string::npos) return row;
        }
        return std::string();
    };
    pane.type("a");
    ASSERT_TRUE(eventually([&] { return promptRow() == "Press [ENTER] to continue...a"; })) << pane.screen();
    pane.type("b");
    ASSERT_TRUE(eventually([&] { return promptRow() == "Press [ENTER] to continue...ab"; })) << pane.screen();
    pane.press("Enter");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    EXPECT_TRUE(pane.waitFor("Turning control over to door program")) << pane.screen();
    EXPECT_EQ(promptRow(), "Press [ENTER] to continue...ab") << "nothing shown twice, no negotiation as text";
}

// Comm type 1: the board's serial line (here a pty) as the descriptor; the
// bytes go as they are, with no telnet, and a speed above 19200 is taken.
TEST_F(Door32RunTest, SerialLineFromTheBoardsDescriptor) {
    auto caller = CallerLine::onPty();
    const int boardFd = ::open(caller->portTarget().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(boardFd, 0);
    start("1", boardFd);
    ::close(boardFd);
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
    EXPECT_EQ(visible(caller->received()), visible(callerOpening(kAnnouncement)));
    caller->send("\r");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    caller->waitForBytes(callerOpening(kAnnouncement).size() + callerClosing().size());
    EXPECT_EQ(visible(caller->received()), visible(callerOpening(kAnnouncement) + callerClosing()));
    const std::optional<termios> modes = caller->lineModes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->c_cflag & HUPCL, 0u) << "the board's line keeps the caller";
}

// The board's serial line is also the door's standard input/output (and its
// controlling terminal): it is the caller's, so not a byte of a local screen
// goes down it, neither while the door runs nor when it ends.
TEST_F(Door32RunTest, ASerialDescriptorThatIsTheDoorsOwnTerminalGetsOnlyTheDoorsBytes) {
    ::setenv("TERM", "xterm", 1);
    auto caller = CallerLine::onPty();
    node.writeAnnouncement(kAnnouncement);
    node.write("door32.sys",
               crlfLines({"1", "0", "38400", "Synchronet 3.19", "17", "Jane Caller", "jc", "20", "30", "1", "3"}));
    node.write("van20.cfg", crlfLines({"Night Owl BBS", "Sam", "Sysop", (node / "DOOR32.SYS").string(), "NO", "3"}));
    door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{(node / "van20.cfg").string()},
                                         caller->slaveFd(), true);
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
    caller->send("\r");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    const std::string expected = callerOpening(kAnnouncement) + callerClosing();
    caller->waitForBytes(expected.size() + 1, 500ms);
    EXPECT_EQ(visible(caller->received()), visible(expected));
}

// The handle is not the caller's socket: the trap reports it, naming the
// descriptor and the vantrell.ports line that names the line instead.
TEST_F(Door32RunTest, AHandleThatIsNoOpenSocketIsAClearError) {
    struct Case {
        const char* name;
        int handle;
        const char* problem;
    };
    for (const Case& c : {Case{"not open", 57, "is not open"}, Case{"not a socket", 0, "is not a socket"}}) {
        SCOPED_TRACE(c.name);
        const std::time_t started = std::time(nullptr);
        start("2", c.handle);
        ASSERT_EQ(door->waitForExit(), 0) << door->errors();
        const std::time_t ended = std::time(nullptr);
        const std::string log = node.read("vantrell.err").value_or("<none>");
        EXPECT_TRUE(isErrorLogLine(log, 52, started, ended)) << visible(log);
        ::unlink((node / "vantrell.err").c_str());
        EXPECT_THAT(door->errors(),
                    ::testing::HasSubstr("vantrell: error 52 (Bad file name or number): descriptor " +
                                         std::to_string(c.handle) + " named in DOOR32.SYS " + c.problem));
        EXPECT_THAT(door->errors(), ::testing::HasSubstr("DOOR32=stdio or DOOR32=telnet in vantrell.ports"));
    }
}

// A low number the board never passed is by then one of the door's own
// descriptors (its console socket, the files it holds): it is not open, as
// far as the board's hand-over goes, never "a listening socket".
TEST_F(Door32RunTest, AHandleTheBoardNeverPassedIsNotOpen) {
    for (int handle = 3; handle <= 8; ++handle) {
        const int flags = ::fcntl(handle, F_GETFD);
        // One the test itself would pass on is the board's, not the door's.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) continue;
        SCOPED_TRACE("handle " + std::to_string(handle));
        for (const char* commType : {"1", "2"}) {
            SCOPED_TRACE(std::string("comm type ") + commType);
            start(commType, handle);
            expectTrapped(52, "vantrell: error 52 (Bad file name or number): descriptor " + std::to_string(handle) +
                                  " named in DOOR32.SYS is not open");
        }
    }
}

// A board's listening socket is no caller: reading it fails at once, which
// would pass for a lost carrier and leave no trace of the mistake.
TEST_F(Door32RunTest, AListeningSocketIsNoConnection) {
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited by the door
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    start("2", listening);
    expectTrapped(52, "vantrell: error 52 (Bad file name or number): descriptor " + std::to_string(listening) +
                          " named in DOOR32.SYS is a listening socket, not a connection");
    ::close(listening);
}

// A handle that is no whole number is reported as the file has it, for a
// serial line and a socket alike.
TEST_F(Door32RunTest, AHandleThatIsNoNumberIsNamedAsWritten) {
    struct Case {
        const char* commType;
        const char* handle;
    };
    for (const Case& c : {Case{"2", "0x3"}, Case{"1", "3 4"}, Case{"2", "99999999999"}, Case{"1", "three"}}) {
        SCOPED_TRACE(std::string(c.commType) + " " + c.handle);
        start(c.commType, c.handle);
        expectTrapped(52, std::string("vantrell: error 52 (Bad file name or number): descriptor \"") + c.handle +
                              "\" named in DOOR32.SYS is not a number");
        EXPECT_THAT(door->errors(), ::testing::HasSubstr("DOOR32=stdio or DOOR32=telnet in vantrell.ports"));
    }
}

// A board that writes comm type 2 with handle -1 and hands the caller over
// on standard input/output: DOOR32= names the line and wins over the handle.
TEST_F(Door32RunTest, Door32LineInThePortsMapWinsOverTheHandle) {
    auto caller = CallerLine::onSocket();
    node.writeAnnouncement(kAnnouncement);
    node.write("door32.sys",
               crlfLines({"2", "-1", "38400", "ENiGMA 0.0.14", "1", "Jane Caller", "jc", "20", "30", "1", "1"}));
    node.write("van20.cfg", crlfLines({"Night Owl BBS", "Sam", "Sysop", (node / "door32.sys").string(), "NO", "3"}));
    node.write("vantrell.ports", "DOOR32=stdio\n");
    door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{(node / "van20.cfg").string()},
                                         caller->doorEnd());
    caller->closeDoorEnd();
    ASSERT_TRUE(caller->waitFor(kContinue)) << visible(caller->received()) << door->errors();
    EXPECT_EQ(visible(caller->received()), visible(callerOpening(kAnnouncement)));
    caller->send("\r");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
}

// A launcher that accepts the connection and hands it over as standard
// input/output (inetd, socat TCP-LISTEN ... EXEC): COM1=telnet.
TEST_F(Door32RunTest, TelnetOnStandardInputOutput) {
    const auto [clientFd, boardFd] = vantrell::testing::loopbackTcpPair();
    client = std::make_unique<TelnetClient>(clientFd);
    node.writeAnnouncement(kAnnouncement);
    CallerSetup setup;
    setup.portTarget = "telnet";
    const std::string config = writeCallerSetup(node, setup);
    door = std::make_unique<DoorProcess>(node.path(), std::vector<std::string>{config}, boardFd);
    ::close(boardFd);
    ASSERT_TRUE(clientSees(kContinue)) << visible(client->data()) << door->errors();
    EXPECT_EQ(visible(client->data()), visible(callerOpening(kAnnouncement)));
    EXPECT_TRUE(client->saw("WILL 1"));
    client->sendRaw("\r\n");
    ASSERT_EQ(door->waitForExit(), 0) << door->errors();
    client->waitUntil(
        [&] { return client->data().size() >= callerOpening(kAnnouncement).size() + callerClosing().size(); });
    EXPECT_EQ(visible(client->data()), visible(callerOpening(kAnnouncement) + callerClosing()));
}

}  // namespace
