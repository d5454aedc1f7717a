#pragma once
// The test's side of the modem-line shim (modem_shim.c): a control file that
// sets DCD, CTS, DSR and RI of one pty as a preloaded door sees them, and the
// DTR and RTS the door set.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrell::e2e {

class ModemLines {
public:
    struct Outputs {
        bool dtr = false;
        bool rts = false;
    };

    // The shim (VANTRELL_MODEM_SHIM, else the one built with the tests), or
    // empty when there is none.
    static std::string library();

    // All four input lines as given; the control file lives in `dir`.
    ModemLines(const std::filesystem::path& dir, std::string ptySlave, bool dcd = true, bool cts = true,
               bool dsr = true);

    void setDcd(bool on);
    void setCts(bool on);
    void setDsr(bool on);

    // What a door process needs in its environment to see these lines; with
    // `changeWait` false the lines are those of a driver that cannot wait
    // for a change (no TIOCMIWAIT).
    std::vector<std::string> environment(bool changeWait = true) const;
    // DTR and RTS as the door last set them; nullopt before it set any.
    std::optional<Outputs> outputs() const;

private:
    void write() const;

    std::filesystem::path control_;
    std::string slave_;
    bool dcd_, cts_, dsr_, ri_ = false;
    int dcdChanges_ = 0, ctsChanges_ = 0, dsrChanges_ = 0, riChanges_ = 0;
};

}  // namespace vantrell::e2e
