#include "platform/line/caller_line_modes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>

#include "model/errors.hpp"

namespace vantrell::platform {

using model::RunTimeError;
using model::kIllegalFunctionCall;
using model::SerialSettings;

namespace {

struct SpeedEntry {
    int bitsPerSecond;
    speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {75, B75},       {110, B110},       {150, B150},       {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// What the emergency restore needs: plain values, written only with the
// signals that reach it held off, so a handler never sees half of them.
volatile sig_atomic_t heldLine = 0;
int heldModesFd = -1;
termios heldModes{};
int heldFlagFds[2] = {-1, -1};
int heldFlags[2] = {0, 0};

class FatalSignalsHeld {
public:
    FatalSignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~FatalSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

private:
    sigset_t before_{};
};

}  // namespace

void holdCallerLine(int modesFd, const termios& original, const int (&flagFds)[2], const int (&flags)[2]) {
    const FatalSignalsHeld held;
    heldModesFd = modesFd;
    heldModes = original;
    heldModes.c_cflag &= ~tcflag_t{HUPCL};
    for (int i = 0; i < 2; ++i) {
        heldFlagFds[i] = flagFds[i];
        heldFlags[i] = flags[i];
    }
    heldLine = 1;
}

void releaseCallerLine() { heldLine = 0; }

void emergencyCallerLineRestore() {
    if (heldLine == 0) return;
    heldLine = 0;
    if (heldModesFd >= 0) ::tcsetattr(heldModesFd, TCSANOW, &heldModes);
    for (int i = 0; i < 2; ++i) {
        if (heldFlagFds[i] >= 0) ::fcntl(heldFlagFds[i], F_SETFL, heldFlags[i]);
    }
}

void configureCallerLine(termios& line, const SerialSettings& settings) {
    speed_t speed = 0;
    bool speedKnown = false;
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.bitsPerSecond == settings.speed) {
            speed = entry.code;
            speedKnown = true;
        }
    }
    if (!speedKnown) throw RunTimeError{kIllegalFunctionCall};

    tcflag_t size = 0;
    switch (settings.dataBits) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: throw RunTimeError{kIllegalFunctionCall};
    }

    tcflag_t stop = 0;
    switch (settings.stopBitsTimesTwo) {
        case 2: stop = 0; break;
        case 3:  // no line does 1.5 stop bits; 2 is what a receiver tolerates
        case 4: stop = CSTOPB; break;
        default: throw RunTimeError{kIllegalFunctionCall};
    }

    tcflag_t parity = 0;
    switch (settings.parity) {
        case 'N': parity = 0; break;
        case 'E': parity = PARENB; break;
        case 'O': parity = PARENB | PARODD; break;
#ifdef CMSPAR
        case 'M': parity = PARENB | CMSPAR | PARODD; break;
        case 'S': parity = PARENB | CMSPAR; break;
#else
        case 'M':
        case 'S': throw RunTimeError{model::kBadFileName};
#endif
        default: throw RunTimeError{kIllegalFunctionCall};
    }

    ::cfmakeraw(&line);
    line.c_iflag &=
        ~tcflag_t{IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL};
    // Marked input shows breaks, framing and parity errors in the data
    // stream; INPCK also matters without parity, for framing errors.
    line.c_iflag |= INPCK | PARMRK;
    line.c_oflag &= ~tcflag_t{OPOST};
    line.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | ISIG | IEXTEN};

    tcflag_t cleared = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
#ifdef CMSPAR
    cleared |= CMSPAR;
#endif
    line.c_cflag &= ~cleared;
    // CLOCAL: the door watches DCD itself, and a carrier drop must not turn
    // into a kernel hang-up of our descriptor.
    line.c_cflag |= CLOCAL | CREAD | size | stop | parity;

    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
}

}  // namespace vantrell::platform
