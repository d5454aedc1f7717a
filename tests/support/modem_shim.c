/* Modem lines for a pseudo-terminal, for tests: preloaded into the door, it
 * answers the modem-line ioctls for one pty from a control file, so a test
 * can drop DCD or CTS while the pty itself stays open, as on a UART.
 *
 *   VANTRELL_MODEM_SHIM_TTY      the pty slave whose lines are simulated
 *   VANTRELL_MODEM_SHIM_CONTROL  the control file the test writes:
 *                                "dcd cts dsr ri dcdChanges ctsChanges dsrChanges riChanges"
 *                                (written whole, by rename)
 *
 * With VANTRELL_MODEM_SHIM_NO_WAIT set, TIOCMIWAIT fails as on a driver
 * that does not have it.
 *
 * DTR and RTS as the door sets them are written to the control file's name
 * with ".out" added: "dtr rts". Every other ioctl, and every other
 * descriptor, goes to the real one. TIOCMIWAIT watches the file every few
 * milliseconds; a signal ends it with EINTR, as the kernel's does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

struct lines {
    int dcd, cts, dsr, ri;
    int dcdChanges, ctsChanges, dsrChanges, riChanges;
};

static ioctl_fn real_ioctl;
static dev_t shimmed_device;
static int have_device;
static const char* control_path;
static int outputs = TIOCM_DTR | TIOCM_RTS;
static int no_change_wait;

__attribute__((constructor)) static void shim_init(void) {
    real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    const char* tty = getenv("VANTRELL_MODEM_SHIM_TTY");
    control_path = getenv("VANTRELL_MODEM_SHIM_CONTROL");
    no_change_wait = getenv("VANTRELL_MODEM_SHIM_NO_WAIT") != NULL;
    struct stat info;
    if (tty && control_path && stat(tty, &info) == 0 && S_ISCHR(info.st_mode)) {
        shimmed_device = info.st_rdev;
        have_device = 1;
    }
}

static int is_shimmed(int fd) {
    struct stat info;
    return have_device && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == shimmed_device;
}

static int read_lines(struct lines* out) {
    memset(out, 0, sizeof *out);
    int fd = open(control_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[256];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    return sscanf(text, "%d %d %d %d %d %d %d %d", &out->dcd, &out->cts, &out->dsr, &out->ri, &out->dcdChanges,
                  &out->ctsChanges, &out->dsrChanges, &out->riChanges) == 8
               ? 0
               : -1;
}

static void write_outputs(void) {
    char path[4096];
    snprintf(path, sizeof path, "%s.out", control_path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[32];
    int n = snprintf(text, sizeof text, "%d %d\n", (outputs & TIOCM_DTR) != 0, (outputs & TIOCM_RTS) != 0);
    (void)!write(fd, text, (size_t)n);
    close(fd);
}

static int modem_bits(const struct lines* l) {
    return (l->dcd ? TIOCM_CAR : 0) | (l->cts ? TIOCM_CTS : 0) | (l->dsr ? TIOCM_DSR : 0) | (l->ri ? TIOCM_RNG : 0) |
           outputs;
}

static int changed(const struct lines* a, const struct lines* b, int mask) {
    return ((mask & TIOCM_CAR) && a->dcdChanges != b->dcdChanges) ||
           ((mask & TIOCM_CTS) && a->ctsChanges != b->ctsChanges) ||
           ((mask & TIOCM_DSR) && a->dsrChanges != b->dsrChanges) ||
           ((mask & TIOCM_RNG) && a->riChanges != b->riChanges);
}

static int wait_for_change(int mask) {
    struct lines before, now;
    if (read_lines(&before) != 0) {
        errno = EIO;
        return -1;
    }
    for (;;) {
        struct timespec pause = {0, 5 * 1000 * 1000};
        if (nanosleep(&pause, NULL) != 0 && errno == EINTR) return -1;
        if (read_lines(&now) == 0 && changed(&before, &now, mask)) return 0;
    }
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!is_shimmed(fd)) return real_ioctl(fd, request, arg);
    struct lines l;
    switch (request) {
        case TIOCMGET:
            read_lines(&l);
            *(int*)arg = modem_bits(&l);
            return 0;
        case TIOCMBIS:
            outputs |= *(const int*)arg & (TIOCM_DTR | TIOCM_RTS);
            write_outputs();
            return 0;
        case TIOCMBIC:
            outputs &= ~(*(const int*)arg & (TIOCM_DTR | TIOCM_RTS));
            write_outputs();
            return 0;
        case TIOCMSET:
            outputs = *(const int*)arg & (TIOCM_DTR | TIOCM_RTS);
            write_outputs();
            return 0;
        case TIOCMIWAIT:
            if (no_change_wait) {
                errno = ENOTTY;
                return -1;
            }
            return wait_for_change((int)(long)arg);
        case TIOCGICOUNT: {
            struct serial_icounter_struct* counts = arg;
            memset(counts, 0, sizeof *counts);
            read_lines(&l);
            counts->dcd = l.dcdChanges;
            counts->cts = l.ctsChanges;
            counts->dsr = l.dsrChanges;
            counts->rng = l.riChanges;
            return 0;
        }
        default: return real_ioctl(fd, request, arg);
    }
}
