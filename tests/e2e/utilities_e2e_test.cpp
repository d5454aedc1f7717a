// TEXT and SETUP run as the real program: fed from a pipe, and typed at a
// terminal (a tmux pane).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_harness.hpp"

namespace {

namespace fs = std::filesystem;

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

std::optional<std::string> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class UtilitiesE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binary = std::getenv("VANTRELL_BINARY");
        if (binary == nullptr || !fs::exists(binary)) GTEST_SKIP() << "VANTRELL_BINARY is not set to the built program";
        binary_ = fs::absolute(binary).string();
        std::string pattern = (fs::temp_directory_path() / "vantrell-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // Runs `vantrell <mode>` in the test directory with `input` on stdin;
    // returns the exit status.
    int runScripted(const std::string& mode, const std::string& input) {
        writeBytes(dir_ / "input", input);
        const std::string command = "cd " + shellQuoted(dir_.string()) + " && " + shellQuoted(binary_) + " " + mode +
                                    " < input > screen.log 2> errors.log";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string file(const std::string& name) const { return readBytes(dir_ / name).value_or("<missing>"); }

    std::string binary_;
    fs::path dir_;
};

// --- Fed from a pipe -------------------------------------------------------

TEST_F(UtilitiesE2eTest, TextSavesTheTenLinesAsTyped) {
    const std::string longLine(300, 'L');
    const std::string input = "  Welcome, callers!\n\"quoted\", commas\n\n" + longLine + "\nfive\n\n\n\n\nten  \n";

    EXPECT_EQ(runScripted("TEXT", input), 0) << file("errors.log");
    EXPECT_EQ(file("vantrell.txt"), "  Welcome, callers!\r\n\"quoted\", commas\r\n\r\n" + std::string(255, 'L') +
                                        "\r\nfive\r\n\r\n\r\n\r\n\r\nten  \r\n");
    EXPECT_NE(file("screen.log").find("   ---------1---------2---------3---------4---------5---------6---------7"),
              std::string::npos);
}

TEST_F(UtilitiesE2eTest, SetupSavesTheSixAnswers) {
    EXPECT_EQ(runScripted("SETUP", "\"Acme, Inc\"\nJohn\nSmith\nC:\\WC\\DOOR.SYS\ny\n19200\n3\n"), 0)
        << file("errors.log");
    EXPECT_EQ(file("van20.cfg"), "Acme, Inc\r\nJohn\r\nSmith\r\nC:\\WC\\DOOR.SYS\r\n19200\r\n3\r\n");

    EXPECT_EQ(runScripted("setup", "Acme\nJohn\nSmith\n/bbs/door.sys\nno\n2\n"), 0) << file("errors.log");
    EXPECT_EQ(file("van20.cfg"), "Acme\r\nJohn\r\nSmith\r\n/bbs/door.sys\r\nNO\r\n2\r\n");
}

// A CR inside an answer (a DOS editor's line end before the LF, or a stray
// one) would split van20.cfg into seven lines: control characters are
// dropped from scripted answers as from typed ones.
TEST_F(UtilitiesE2eTest, ScriptedAnswersLoseTheirControlCharacters) {
    EXPECT_EQ(runScripted("SETUP", "Night\rOwl\x1b BBS\r\nJohn\r\nSm\tith\n/bbs/DOOR.SYS\nn\r\n3\r\n"), 0)
        << file("errors.log");
    EXPECT_EQ(file("van20.cfg"), "NightOwl BBS\r\nJohn\r\nSmith\r\n/bbs/DOOR.SYS\r\nNO\r\n3\r\n");
}

// A first answer of 200 MB without a line end (standard input from a
// device, a runaway generator) costs no more memory than an answer can use.
TEST_F(UtilitiesE2eTest, AnEndlessAnswerIsCutWithoutTakingAllMemory) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // the sanitizer reserves more address space than any limit
#else
    const std::string limit = "ulimit -v 150000; ";
#endif
    const std::string command =
        "cd " + shellQuoted(dir_.string()) +
        " && { head -c 200000000 /dev/zero | tr '\\0' x; printf '\\nJohn\\nSmith\\n/bbs/DOOR.SYS\\nn\\n3\\n'; }"
        " | sh -c " +
        shellQuoted(limit + "exec " + binary_ + " SETUP") + " > screen.log 2> errors.log";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << file("errors.log");
    EXPECT_EQ(file("van20.cfg"), std::string(255, 'x') + "\r\nJohn\r\nSmith\r\n/bbs/DOOR.SYS\r\nNO\r\n3\r\n");
}

TEST_F(UtilitiesE2eTest, InputEndingEarlyReportsAndKeepsTheOldFile) {
    writeBytes(dir_ / "van20.cfg", "old\r\n");

    EXPECT_EQ(runScripted("SETUP", "Acme\nJohn\n"), 2);
    EXPECT_EQ(file("van20.cfg"), "old\r\n");
    EXPECT_NE(file("errors.log").find("SETUP"), std::string::npos) << file("errors.log");
}

// A file size limit (ulimit -f) below what TEXT or SETUP writes makes the
// write fail as on a full disk: reported as error 61, exit status 3, the old
// file kept and no temporary file left, instead of a silent death by SIGXFSZ.
TEST_F(UtilitiesE2eTest, AFileSizeLimitIsAFullDiskThatKeepsTheOldFile) {
    const std::string line(255, 'L');
    std::string tenLines;
    for (int i = 0; i < 10; ++i) tenLines += line + "\n";
    struct Case {
        const char* mode;
        const char* file;
        std::string input;
    };
    const Case cases[] = {
        {"TEXT", "vantrell.txt", tenLines},
        {"SETUP", "van20.cfg", line + "\n" + line + "\n" + line + "\n/bbs/DOOR.SYS\nn\n3\n"},
    };
    for (const Case& c : cases) {
        writeBytes(dir_ / c.file, "old\r\n");
        writeBytes(dir_ / "input", c.input);
        // Standard output to a device: the limit holds for files only.
        const std::string command = "cd " + shellQuoted(dir_.string()) + " && sh -c " +
                                    shellQuoted("ulimit -f 1; exec " + binary_ + " " + c.mode) +
                                    " < input > /dev/null 2> errors.log";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << c.mode << " ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 3) << c.mode << ": " << file("errors.log");
        EXPECT_NE(file("errors.log").find("error 61"), std::string::npos) << c.mode << ": " << file("errors.log");
        EXPECT_EQ(file(c.file), "old\r\n") << c.mode;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::vector<std::string> expected{c.file, "errors.log", "input"};
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.mode;
        fs::remove(dir_ / c.file);
    }
}

// --- Typed at a terminal ---------------------------------------------------

// One tmux server of our own with one 80x25 pane running the program. The
// pane stays after the program ends so its last screen can be read; the
// program's alternate screen is turned off for the same reason.
class TmuxPane {
public:
    TmuxPane(const fs::path& dir, const std::string& command) : dir_(dir) {
        static int sessions = 0;
        socket_ = "vantrell-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
        writeBytes(dir / "tmux.conf", "set -g alternate-screen off\nset -g remain-on-exit on\n");
        tmux("-f " + shellQuoted((dir / "tmux.conf").string()) + " new-session -d -s door -x 80 -y 25 -c " +
             shellQuoted(dir.string()) + " " + shellQuoted(command + "; echo $? > exit.tmp; mv exit.tmp exit.status"));
        socketPath_ = vantrell::e2e::commandOutput("tmux -L " + socket_ + " display-message -p '#{socket_path}'");
        if (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
    }
    ~TmuxPane() {
        tmux("kill-server");
        // The server leaves its socket file behind.
        std::error_code ignored;
        if (!socketPath_.empty()) fs::remove(socketPath_, ignored);
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    void type(const std::string& text) { tmux("send-keys -t door -l " + shellQuoted(text)); }
    void press(const std::string& keyName) { tmux("send-keys -t door " + keyName); }
    std::string screen() { return vantrell::e2e::commandOutput("tmux -L " + socket_ + " capture-pane -p -t door"); }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        const std::string text = screen();
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string row = text.substr(start, end - start);
            row.erase(row.find_last_not_of(' ') + 1);
            out.push_back(row);
        }
        return out;
    }

    // Waits until the screen shows `text`; false after a few seconds.
    bool waitFor(const std::string& text) {
        return poll([&] { return screen().find(text) != std::string::npos; });
    }
    // The program's exit status once it ended; nullopt when it runs on.
    // (Read from a file the pane's shell writes: tmux's own record of the
    // status is sometimes missing when the pane is already marked dead.)
    std::optional<int> waitForExit() {
        std::optional<int> status;
        poll([&] {
            if (const auto text = readBytes(dir_ / "exit.status"); text && !text->empty()) status = std::stoi(*text);
            return status.has_value();
        });
        return status;
    }

private:
    template <typename Done>
    static bool poll(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    void tmux(const std::string& arguments) {
        // What the tmux commands did shows on the pane the test reads.
        (void)!std::system(("tmux -L " + socket_ + " " + arguments + " > /dev/null 2>&1").c_str());
    }

    fs::path dir_;
    std::string socket_;
    std::string socketPath_;
};

class UtilitiesTerminalTest : public UtilitiesE2eTest {
protected:
    void SetUp() override {
        if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        UtilitiesE2eTest::SetUp();
    }

    // Answers a question once it is on the screen. (The pane shows no
    // trailing blanks, so prompts are given without them.)
    ::testing::AssertionResult answer(TmuxPane& pane, const std::string& prompt, const std::string& text) {
        if (!pane.waitFor(prompt)) {
            return ::testing::AssertionFailure() << "never asked [" << prompt << "]:\n" << pane.screen();
        }
        pane.type(text);
        pane.press("Enter");
        return ::testing::AssertionSuccess();
    }
};

TEST_F(UtilitiesTerminalTest, TypedSetupRedoesARejectedAnswerAndSaves) {
    TmuxPane pane(dir_, binary_ + " SETUP");

    ASSERT_TRUE(answer(pane, "Enter your BBS name: ?", "Acme, Inc"));
    ASSERT_TRUE(pane.waitFor("Redo from start")) << pane.screen();
    const std::vector<std::string> rows = pane.rows();
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 7),
              (std::vector<std::string>{"", "The Vantrell Door -- v2.0 -- Setup Program", "",
                                        "Enter your BBS name: ? Acme, Inc", "", "Redo from start",
                                        "Enter your BBS name: ?"}));

    ASSERT_TRUE(answer(pane, "Redo from start\nEnter your BBS name: ?", "\"Acme, Inc\""));
    ASSERT_TRUE(pane.waitFor("SYSOP First Name:?")) << pane.screen();
    pane.type("Jox");
    pane.press("BSpace");
    pane.press("Enter");
    ASSERT_TRUE(answer(pane, "SYSOP Last Name:?", "Smith"));
    ASSERT_TRUE(answer(pane, "Enter PATH to data file:?", "C:\\WC\\DOOR.SYS"));
    ASSERT_TRUE(answer(pane, "Do you want to lock your COM port (Y/N):?", "y"));
    ASSERT_TRUE(answer(pane, "What baud rate to lock at (19200 MAX):?", "19200"));
    ASSERT_TRUE(answer(pane, "What version of WILDCAT! are you using (2 or 3):?", "3"));

    EXPECT_EQ(pane.waitForExit(), 0) << pane.screen();
    EXPECT_EQ(file("van20.cfg"), "Acme, Inc\r\nJo\r\nSmith\r\nC:\\WC\\DOOR.SYS\r\n19200\r\n3\r\n");
}

TEST_F(UtilitiesTerminalTest, CtrlCBreaksOffAndKeepsTheOldFile) {
    writeBytes(dir_ / "van20.cfg", "old\r\n");
    TmuxPane pane(dir_, binary_ + " SETUP");

    ASSERT_TRUE(answer(pane, "Enter your BBS name: ?", "New BBS"));
    ASSERT_TRUE(pane.waitFor("SYSOP First Name:?")) << pane.screen();
    pane.type("Jo");
    pane.press("C-c");

    EXPECT_EQ(pane.waitForExit(), 1) << pane.screen();
    const std::string screen = pane.screen();
    const std::size_t brokenOff = screen.find("SYSOP First Name:? Jo\n*Break*");
    EXPECT_NE(brokenOff, std::string::npos) << screen;
    // Said once more after the terminal is restored, for a terminal whose
    // screen goes with the program.
    const std::string report = "SETUP: *Break*; nothing was written";
    EXPECT_GT(screen.find(report), brokenOff) << screen;
    EXPECT_EQ(screen.find(report), screen.rfind(report)) << screen;
    EXPECT_EQ(file("van20.cfg"), "old\r\n");
}

}  // namespace
