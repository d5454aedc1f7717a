#include "platform/machine/sysop_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "model/errors.hpp"
#include "platform/base/coarse_clock.hpp"
#include "platform/screen/terminal_renderer.hpp"
#include "platform/terminal/terminal_identity.hpp"

namespace vantrell::platform {

using model::RunTimeError;

namespace {

// A background job keeps out of its terminal's way; a look or a mode change
// there must not stop it while the caller waits.
void keepRunningInTheBackground() {
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
}

}  // namespace

SysopTerminal::SysopTerminal(bool localScreen, bool localRun, Note note)
    : localScreen_(localScreen), localRun_(localRun), note_(std::move(note)) {}

SysopTerminal::~SysopTerminal() { releaseHeldTerminal(); }

void SysopTerminal::releaseHeldTerminal() {
    if (heldTtyFd_ >= 0) ::close(std::exchange(heldTtyFd_, -1));
}

void SysopTerminal::startOnStandardTerminal() {
    if (inBackgroundOf(0) || inBackgroundOf(1)) {
        keepRunningInTheBackground();
        return;
    }
    if (::isatty(0) && ::isatty(1)) start(0, 1);
    // A board that runs LOCAL on a pty of its own gives its caller no shell.
    shellAllowed_ = platform::mayBeTheSysops(0, localScreen_);
}

void SysopTerminal::chooseCandidate(bool stdioMayBeCaller) {
    if (const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
        if (inBackgroundOf(tty)) keepRunningInTheBackground();
        // A board's forkpty, script or socat runs the door in its session's
        // first group, on a pty whose far end may be the caller: only a shell
        // with job control (or the sysop's word for a console of their own)
        // makes the terminal the sysop's.
        ttyMayBeTheSysops_ = platform::mayBeTheSysops(tty, localScreen_);
        heldTtyFd_ = tty;
    }
    // In a run a board started, a port vantrell.ports does not name takes
    // standard input/output too.
    if (stdioMayBeCaller || !ttyMayBeTheSysops_) {
        stdoutIsCaller_ = true;
        stderrIsCaller_ = maySameTerminal(2, 0) || maySameTerminal(2, 1);
    }
    undecided_ = true;
}

bool SysopTerminal::decide(const std::vector<int>& callerFds, bool callerOnStdio) {
    if (!undecided_) return false;
    undecided_ = false;
    auto callers = [&callerFds](int fd) {
        return std::any_of(callerFds.begin(), callerFds.end(),
                           [fd](int caller) { return maySameTerminal(fd, caller); });
    };
    stdoutIsCaller_ = callerOnStdio || callers(1);
    stderrIsCaller_ = callers(2);
    const int tty = heldTtyFd_;
    if (tty < 0) return false;
    // Drawn on only when the kernel proves it is another terminal than the
    // caller's, whatever vantrell.ports says.
    if (!ttyMayBeTheSysops_ || !knownTerminal(tty) || callers(tty)) {
        // What may be the caller's terminal gets nothing of the door's own:
        // no transcript, no report.
        stdoutIsCaller_ = stdoutIsCaller_ || maySameTerminal(1, tty);
        stderrIsCaller_ = stderrIsCaller_ || maySameTerminal(2, tty);
        releaseHeldTerminal();
        return false;
    }
    sysopTerminal_ = true;
    shellAllowed_ = true;
    start(tty, tty);
    return true;
}

void SysopTerminal::start(int inFd, int outFd) {
    try {
        renderer_ = std::make_unique<TerminalRenderer>(inFd, outFd);
        keyboardFd_ = inFd;
        screenFd_ = outFd;
    } catch (const RunTimeError& failure) {
        // The run goes on headless, and the sysop learns why.
        renderer_.reset();
        keyboardFd_ = screenFd_ = -1;
        if (failure.number == model::kTooManyFiles) {
            lacksDescriptors();
        } else {
            note_("vantrell: the local screen cannot be drawn on this terminal; running without it");
        }
    } catch (...) {
        renderer_.reset();
        keyboardFd_ = screenFd_ = -1;
        note_("vantrell: the local screen cannot be drawn on this terminal; running without it");
    }
}

void SysopTerminal::lacksDescriptors() {
    lackedDescriptors_ = true;
    // A LOCAL run fails for it at its start instead.
    if (localRun_) return;
    note_(
        "vantrell: the local screen cannot be drawn: too many open files (error 67, Too many files); running without "
        "it");
}

void SysopTerminal::draw(const model::PcScreen& screen) {
    if (renderer_) renderer_->draw(screen);
}

void SysopTerminal::bell() {
    if (renderer_) renderer_->bell();
}

void SysopTerminal::restore(const model::PcScreen& screen) {
    if (!renderer_) return;
    renderer_->draw(screen);
    renderer_->restore();
}

void SysopTerminal::readKeyboard(short revents) {
    if (keyboardFd_ < 0) return;
    if (revents == 0) {
        pollfd fd{keyboardFd_, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) return;
        revents = fd.revents;
    }
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
        // The sysop's terminal went away: go on headless.
        keyboardFd_ = -1;
        return;
    }
    char bytes[256];
    const ssize_t n = ::read(keyboardFd_, bytes, sizeof bytes);
    if (n > 0) {
        decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), coarseMillis());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        keyboardFd_ = -1;
    }
}

std::vector<model::PcKey> SysopTerminal::takeKeys(std::int64_t now) {
    if (decoder_.empty()) return {};
    return decoder_.take(now);
}

int SysopTerminal::drawingFd() const { return renderer_ ? renderer_->pendingOutputFd() : -1; }

void SysopTerminal::flushDrawing() {
    if (renderer_) renderer_->flushPending();
}

int SysopTerminal::millisUntilKeyTimeout(std::int64_t now) const { return decoder_.millisUntilTimeout(now); }

bool SysopTerminal::shellAvailable() const {
    if (!shellAllowed_ || keyboardFd_ < 0 || screenFd_ < 0) return false;
    // A terminal that hung up (a dropped ssh session) has nobody at it.
    pollfd fds[2] = {{keyboardFd_, POLLIN, 0}, {screenFd_, POLLOUT, 0}};
    const nfds_t count = keyboardFd_ == screenFd_ ? 1 : 2;
    if (::poll(fds, count, 0) < 0) return errno == EINTR;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
}

ShellRun SysopTerminal::runShell(const model::PcScreen& screen) {
    if (renderer_) renderer_->suspend();
    // Leaving curses may have left an alternate screen, and the banner with
    // it: the sysop's screen shows it again before the shell starts.
    const ShellRun run = runSysopShell(keyboardFd_, screenFd_, screenAboveCursor(screen, screenFd_));
    if (renderer_) renderer_->resume();
    return run;
}

}  // namespace vantrell::platform
