#include "fuzz_support.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace vantrell::fuzzing {

namespace {

// Set once the private directory exists, so a failing check can remove it
// before aborting (an abort runs no exit handlers).
const std::string* createdDirectory = nullptr;
// Where an Inside object will go back to; a failing check goes there first,
// so libFuzzer writes the crash input where it was asked to.
const std::filesystem::path* returnDirectory = nullptr;

void removePrivateDirectory() {
    if (createdDirectory == nullptr) return;
    std::error_code ignored;
    std::filesystem::remove_all(*createdDirectory, ignored);
}

// create_directory reports an existing name, so a fresh random one is
// tried until it is ours alone.
std::string makePrivateDirectory() {
    std::random_device seed;
    std::mt19937_64 names(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto directory = std::filesystem::temp_directory_path() / ("vantrell-fuzz-" + std::to_string(names()));
        std::error_code error;
        if (std::filesystem::create_directory(directory, error)) {
            std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
            return directory.string();
        }
    }
    fail("cannot create a private directory");
}

std::filesystem::path currentDirectory() {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (error) fail("cannot read the working directory");
    return here;
}

void changeDirectory(const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::current_path(to, error);
    if (error) fail("cannot change the working directory to " + to.string());
}

}  // namespace

void fail(std::string_view what, std::string_view bytes) {
    std::fprintf(stderr, "\n*** fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!bytes.empty()) {
        const std::string shown = escaped(bytes);
        std::fprintf(stderr, "*** bytes: \"%s\"\n", shown.c_str());
    }
    std::fflush(stderr);
    if (returnDirectory != nullptr) {
        std::error_code ignored;
        std::filesystem::current_path(*returnDirectory, ignored);
    }
    removePrivateDirectory();
    std::abort();
}

std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == '"') {
            out += '\\';
            out += c;
        } else if (byte >= 32 && byte < 127) {
            out += c;
        } else {
            std::array<char, 5> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02x", byte);
            out += hex.data();
        }
    }
    return out;
}

void checkSettingsInRange(const model::SerialSettings& s) {
    constexpr std::array kSpeeds = {75,   110,   150,   300,   600,    1200,   1800,   2400,  4800,
                                    9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    // COM1..COM4 come with a speed of their own; a line a board hands over
    // (DOOR32.SYS, a local marker's COM0=) is port 0 and may have no speed
    // at all (a socket or standard input/output only shows it).
    const bool comPort = s.handover == model::Handover::ComPort;
    if (comPort) {
        check(s.port >= 1 && s.port <= 4, "port outside 1..4");
    } else {
        check(s.port == 0, "a handed-over line with a COM port number");
    }
    check(std::find(kSpeeds.begin(), kSpeeds.end(), s.speed) != kSpeeds.end() || (!comPort && s.speed == 0),
          "speed not one the port offers");
    check(std::string_view("NOEMS").find(s.parity) != std::string_view::npos && s.parity != '\0',
          "parity not one of N, O, E, M, S");
    check(s.dataBits >= 5 && s.dataBits <= 8, "data bits outside 5..8");
    check(s.dataBits != 8 || s.parity == 'N', "eight data bits with a parity bit");
    check(s.stopBitsTimesTwo >= 2 && s.stopBitsTimesTwo <= 4, "stop bits not 1, 1.5 or 2");
    for (int timeout : {s.ctsTimeoutMs, s.dsrTimeoutMs, s.cdTimeoutMs}) {
        check(timeout >= 0 && timeout <= 65535, "modem line timeout outside 0..65535");
    }
}

const std::string& PrivateDirectory::path() {
    // Never destroyed: the exit handler that removes it runs after static
    // destructors would have.
    static const std::string* const directory = [] {
        createdDirectory = new std::string(makePrivateDirectory());
        std::atexit(removePrivateDirectory);
        return createdDirectory;
    }();
    return *directory;
}

PrivateDirectory::Inside::Inside() : previous_(currentDirectory()) {
    const std::filesystem::path here = path();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(here, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
    if (error) fail("cannot list the private directory");
    changeDirectory(here);
    returnDirectory = &previous_;
}

PrivateDirectory::Inside::~Inside() {
    returnDirectory = nullptr;
    changeDirectory(previous_);
}

void writeFile(const std::string& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> linesByTheDosRules(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            open = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            open = true;
            if (c != '\0') current += c;
        }
    }
    if (open) lines.push_back(current);
    return lines;
}

}  // namespace vantrell::fuzzing
