/*
 * Keeps the simulated line levels and a change count for each, and rewrites the whole control file
 * whenever a level changes, which is how a running door comes to see it. The environment it builds
 * points the preloaded shim at that file and at the pty; the door's own DTR and RTS come back
 * through a second file beside it.
 */
#include "support/modem_shim_control.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrell::e2e {

namespace fs = std::filesystem;

std::string ModemLines::library() {
    const char* path = std::getenv("VANTRELL_MODEM_SHIM");
#ifdef VANTRELL_MODEM_SHIM_BUILT
    if (path == nullptr || *path == '\0') path = VANTRELL_MODEM_SHIM_BUILT;
#endif
    if (path == nullptr || *path == '\0' || !fs::exists(path)) return "";
    return fs::absolute(path).string();
}

ModemLines::ModemLines(const fs::path& dir, std::string ptySlave, bool dcd, bool cts, bool dsr)
    : control_(dir / "modem.lines"), slave_(std::move(ptySlave)), dcd_(dcd), cts_(cts), dsr_(dsr) {
    write();
}

void ModemLines::setDcd(bool on) {
    // Setting the level a line already has counts as no change. The shim compares the counts, not
    // the levels, so a drop and return between two of its looks still wakes a waiting door.
    if (on == dcd_) return;
    dcd_ = on;
    ++dcdChanges_;
    write();
}

void ModemLines::setCts(bool on) {
    if (on == cts_) return;
    cts_ = on;
    ++ctsChanges_;
    write();
}

void ModemLines::setDsr(bool on) {
    if (on == dsr_) return;
    dsr_ = on;
    ++dsrChanges_;
    write();
}

std::vector<std::string> ModemLines::environment(bool changeWait) const {
    std::vector<std::string> variables{"LD_PRELOAD=" + library(), "VANTRELL_MODEM_SHIM_TTY=" + slave_,
                                       "VANTRELL_MODEM_SHIM_CONTROL=" + control_.string()};
    if (!changeWait) variables.push_back("VANTRELL_MODEM_SHIM_NO_WAIT=1");
    // A sanitized door wants its runtime first; the shim needs none of it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    variables.push_back("ASAN_OPTIONS=verify_asan_link_order=0" + std::string(asan ? ":" : "") + (asan ? asan : ""));
    return variables;
}

std::optional<ModemLines::Outputs> ModemLines::outputs() const {
    std::ifstream in(control_.string() + ".out");
    int dtr = 0, rts = 0;
    // A file that is absent or does not yet hold both numbers gives nullopt.
    if (!(in >> dtr >> rts)) return std::nullopt;
    return Outputs{dtr != 0, rts != 0};
}

void ModemLines::write() const {
    // Whole or not at all: the shim reads the file at any moment.
    const fs::path next = control_.string() + ".new";
    {
        // The block closes the stream, and so flushes it, before the rename puts the file in
        // place.
        std::ofstream out(next);
        // Levels first, then counts, in the order the shim scans them: at the start "1 1 1 0 0 0 0
        // 0", after DCD drops "0 1 1 0 1 0 0 0".
        out << dcd_ << ' ' << cts_ << ' ' << dsr_ << ' ' << ri_ << ' ' << dcdChanges_ << ' ' << ctsChanges_ << ' '
            << dsrChanges_ << ' ' << riChanges_ << '\n';
        if (!out) throw std::runtime_error("cannot write " + next.string());
    }
    fs::rename(next, control_);
}

}  // namespace vantrell::e2e
