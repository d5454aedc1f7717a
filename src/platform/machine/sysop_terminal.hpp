#pragma once
// The sysop's terminal of a run: whose terminal is whose, the screen drawn
// there and the keys typed there, and the Alt-D shell on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/key_decoder.hpp"
#include "model/pc_key.hpp"
#include "model/pc_screen.hpp"
#include "platform/machine/event_loop.hpp"
#include "platform/process/sysop_shell.hpp"

namespace vantrell::platform {

class TerminalRenderer;

class SysopTerminal final : public LocalWaits {
public:
    // Where the terminal's own messages go (a screen that cannot start).
    using Note = std::function<void(const std::string&)>;

    // `localScreen`: vantrell.ports says LOCALSCREEN=ON; `localRun`: a LOCAL
    // run, which fails at its start for want of a screen instead.
    SysopTerminal(bool localScreen, bool localRun, Note note);
    ~SysopTerminal() override;
    SysopTerminal(const SysopTerminal&) = delete;
    SysopTerminal& operator=(const SysopTerminal&) = delete;

    // LOCAL and the utilities have no caller and draw on the terminal they
    // were started on, unless they were started as a background job.
    void startOnStandardTerminal();
    // At the start of a caller's run: the controlling terminal may be the
    // sysop's only when the door is its foreground job, in a group of its own
    // (a shell with job control started it), or when vantrell.ports says
    // LOCALSCREEN=ON; it is held open until the caller's line is known.
    // `stdioMayBeCaller`: standard input/output may carry the caller, as
    // they do too when the terminal may not be the sysop's.
    void chooseCandidate(bool stdioMayBeCaller);
    // The controlling terminal may be the sysop's (so far as the start of
    // the run shows): not a run a board started.
    bool mayBeTheSysops() const { return ttyMayBeTheSysops_; }
    // Once the caller's line is known (its descriptors; none for a run
    // without one): the candidate becomes the sysop's screen and keyboard
    // only when the kernel proves it is not the caller's line. True when
    // that started the screen now.
    bool decide(const std::vector<int>& callerFds, bool callerOnStdio);
    // Starts the screen on inFd/outFd; without one the run goes on headless.
    void start(int inFd, int outFd);

    bool hasScreen() const { return renderer_ != nullptr; }
    // The screen could not start for want of descriptors; cleared by the
    // retry that follows.
    bool takeLackedDescriptors() { return std::exchange(lackedDescriptors_, false); }
    // The controlling terminal proven the sysop's (a caller's run).
    bool isTheSysops() const { return sysopTerminal_; }
    bool stdoutIsCaller() const { return stdoutIsCaller_; }
    bool stderrIsCaller() const { return stderrIsCaller_; }
    bool interactive() const { return keyboardFd_ >= 0; }

    void draw(const model::PcScreen& screen);
    void bell();
    // Draws the last screen and gives the terminal back as it was.
    void restore(const model::PcScreen& screen);
    // Closes the controlling terminal held for the decision, if still held.
    void releaseHeldTerminal();

    // Reads what the keyboard has without waiting, then the keys decoded.
    void pollKeyboard() { readKeyboard(0); }
    std::vector<model::PcKey> takeKeys(std::int64_t now);

    // The Alt-D shell may run here: allowed, and someone is at the terminal.
    bool shellAvailable() const;
    // Runs the shell on the terminal, below what the screen showed.
    ShellRun runShell(const model::PcScreen& screen);

    // LocalWaits
    int keyboardFd() const override { return keyboardFd_; }
    void readKeyboard(short revents) override;
    int drawingFd() const override;
    void flushDrawing() override;
    int millisUntilKeyTimeout(std::int64_t now) const override;

private:
    void lacksDescriptors();

    bool localScreen_;
    bool localRun_;
    Note note_;
    model::KeyDecoder decoder_;
    std::unique_ptr<TerminalRenderer> renderer_;
    int keyboardFd_ = -1;
    int screenFd_ = -1;
    bool undecided_ = false;
    // The controlling terminal (held in heldTtyFd_) may be the sysop's:
    // the door is its foreground job, or LOCALSCREEN=ON.
    bool ttyMayBeTheSysops_ = false;
    bool sysopTerminal_ = false;
    // The Alt-D shell may open on the local terminal.
    bool shellAllowed_ = false;
    int heldTtyFd_ = -1;
    bool stdoutIsCaller_ = false;
    bool stderrIsCaller_ = false;
    bool lackedDescriptors_ = false;
};

}  // namespace vantrell::platform
