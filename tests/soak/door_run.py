"""The door (or a utility) as a process with two pseudo-terminals: the
caller's line on its standard input/output and the sysop's terminal as its
controlling terminal."""

import errno
import fcntl
import os
import signal
import struct
import subprocess
import termios
import time

from expected import tail
from processes import cpu_ticks, descendants
from sysop_screen import Screen


def _set_window_size(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def _non_blocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def _terminal_session(slave_path):
    """A preexec step: a session of its own whose controlling terminal is the
    sysop's pty."""
    def become():
        os.setsid()
        fd = os.open(slave_path, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
    return become


class StartingGate:
    """Holds spawned runs just before the program starts, so that a whole
    batch starts at the same moment: each waits in a shell for one line on
    a shared pipe, then becomes the program."""

    _HOLD = 'read -r _ <&3; exec 3<&-; exec "$@"'

    def __init__(self):
        self._read_fd, self._write_fd = os.pipe()
        self.held = 0
        self.opened = False

    def hold(self, argv):
        self.held += 1
        return ["/bin/sh", "-c", self._HOLD, "gate"] + list(argv)

    def preexec(self):
        # The held shell reads the pipe as descriptor 3, kept open through
        # exec by pass_fds=(3,) (the parent always has a descriptor 3 while
        # the pipe exists: the pipe itself took it if it was free).
        os.dup2(self._read_fd, 3)

    def open(self):
        if not self.opened:
            self.opened = True
            os.write(self._write_fd, b"\n" * self.held)
            os.close(self._write_fd)
            os.close(self._read_fd)


class DoorRun:
    """One process of the door (or a utility) with the sysop's terminal as its
    controlling terminal, and, for a caller run, the caller's line as its
    standard input and output."""

    def __init__(self, scheduler, argv, cwd, env, caller=True, read_caller=True, stderr_path=None, gate=None):
        self.scheduler = scheduler
        self.caller_fd = None
        self.received = bytearray()
        self.local_output = bytearray()
        self.screen = Screen()
        self.status = None
        self.modes_after = None
        self.ended_at = None
        self.read_caller = read_caller
        self._outgoing = {}
        self.local_fd, self.local_slave = os.openpty()
        _set_window_size(self.local_slave, 25, 80)
        self.modes_before = termios.tcgetattr(self.local_slave)
        slave_path = os.ttyname(self.local_slave)
        caller_slave = None
        if caller:
            self.caller_fd, caller_slave = os.openpty()
            stdin = stdout = caller_slave
            stderr = open(stderr_path or os.devnull, "wb")
        else:
            stdin = stdout = stderr = self.local_slave
        become = _terminal_session(slave_path)
        if gate is not None:
            argv = gate.hold(argv)

            def preexec():
                become()
                gate.preexec()
        else:
            preexec = become
        try:
            self.process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout, stderr=stderr,
                                            preexec_fn=preexec, close_fds=True, pass_fds=(3,) if gate else ())
        finally:
            if caller_slave is not None:
                os.close(caller_slave)
                stderr.close()
        self.pid = self.process.pid
        self.started_at = time.monotonic()
        _non_blocking(self.local_fd)
        scheduler.watch(self.local_fd, self)
        if self.caller_fd is not None:
            _non_blocking(self.caller_fd)
            if read_caller:
                scheduler.watch(self.caller_fd, self)

    # What the test does on the two terminals.
    def send_caller(self, data):
        if self.caller_fd is not None:
            self._outgoing[self.caller_fd] = self._outgoing.get(self.caller_fd, b"") + data
            self._flush()

    def type_local(self, data):
        if self.local_fd is not None:
            self._outgoing[self.local_fd] = self._outgoing.get(self.local_fd, b"") + data
            self._flush()

    def hang_up(self):
        """The caller drops the line: its end of the pty is closed."""
        if self.caller_fd is not None:
            self.scheduler.unwatch(self.caller_fd)
            self._outgoing.pop(self.caller_fd, None)
            os.close(self.caller_fd)
            self.caller_fd = None

    def sending(self):
        return any(self._outgoing.values())

    def _flush(self):
        for fd, data in list(self._outgoing.items()):
            if not data:
                continue
            try:
                written = os.write(fd, data)
            except BlockingIOError:
                written = 0
            except OSError:
                written = len(data)
            self._outgoing[fd] = data[written:]

    # Called by the scheduler.
    def readable(self, fd):
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return
        except OSError as error:
            if error.errno != errno.EIO:
                raise
            data = b""
        if not data:
            # Every holder of the other side has closed it.
            self.scheduler.unwatch(fd)
            if fd == self.caller_fd:
                os.close(fd)
                self.caller_fd = None
            else:
                os.close(fd)
                self.local_fd = None
            return
        if fd == self.caller_fd:
            self.received += data
        else:
            self.local_output += data
            self.screen.feed(data)

    def poll(self):
        self._flush()
        if self.status is None and self.process.poll() is not None:
            self.status = self.process.returncode
            self.ended_at = time.monotonic()
            self.modes_after = termios.tcgetattr(self.local_slave)
            # With our copy of the sysop's side closed too, reading the other
            # end to its end collects every byte the door wrote.
            os.close(self.local_slave)
            self.local_slave = None

    def finished(self):
        """Ended, and everything it wrote has been read."""
        return self.status is not None and self.local_fd is None and (
            self.caller_fd is None or not self.read_caller)

    def alive(self):
        return self.status is None

    def modes_unchanged(self):
        return self.modes_after == self.modes_before

    def cpu_ticks(self):
        return cpu_ticks(self.pid) if self.alive() else None

    def signal(self, signal_number):
        if self.process.returncode is None:
            try:
                os.kill(self.pid, signal_number)
            except ProcessLookupError:
                pass

    def kill(self):
        """Ends the process and anything it started, for a run that is stuck."""
        if self.process.returncode is None:
            for pid in [self.pid] + descendants(self.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self.close()

    def close(self):
        for fd in (self.caller_fd, self.local_fd):
            if fd is not None:
                self.scheduler.unwatch(fd)
                os.close(fd)
        if self.local_slave is not None:
            os.close(self.local_slave)
        self.caller_fd = self.local_fd = self.local_slave = None

    def report(self):
        """What the run last showed, for a failure message."""
        rows = [row for row in self.screen.text_rows() if row.strip()]
        status = "still running" if self.status is None else "exit status %s" % self.status
        return "pid %d, %s; caller last received: %s; local screen: %s" % (
            self.pid, status, tail(self.received) or "(nothing)", " | ".join(rows[-4:]) or "(blank)")
