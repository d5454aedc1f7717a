"""Shared pieces of the soak and fault scripts.

Runs the built door as a real process with two pseudo-terminals: the caller's
line on its standard input/output and the sysop's terminal as its controlling
terminal. Everything runs in one thread: each trial is a generator that yields
what it waits for, and one poll loop moves all of them along, so hundreds of
doors can run at once without threads (which would make fork unsafe).
"""

import errno
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import time
import traceback

# --- What the caller receives -------------------------------------------------

_COLOUR_CODES = [b"", b"[0;34;40m", b"[0;32;40m", b"[0;36;40m", b"[0;31;40m", b"[0;35;40m",
                 b"[0;33;40m", b"[0;37;40m", b"[1;30;40m", b"[1;34;40m", b"[1;32;40m", b"[1;36;40m",
                 b"[1;31;40m", b"[1;35;40m", b"[1;33;40m", b"[1;37;40m"]

PROMPT_END = b"] to continue..."
CHAT_ACTIVE = b"Sysop CHAT active..."
MAX_TYPED_LINE = 255


def colour(n):
    """The ANSI colour the caller is sent for PC colour n."""
    return b"\x1b" + _COLOUR_CODES[n]


def caller_bytes(announcement, typed=None):
    """Everything a caller receives: the opening up to the ENTER prompt, and,
    when `typed` is given (the bytes before the caller's CR), the echo of
    what was typed, then the line end and the closing banner."""
    c = colour
    out = b"\f\r\n" + c(14) + b" " * 79 + b"\r\n"
    out += c(13) + b"The VANTRELL DOOR by Q&Z Software" + c(15) + b"    Version 2.0\r\n"
    out += c(13) + b"The Q&Z BBS             (555) 555-0142" + c(15) + b"       09/25/91\r\n"
    out += b"\r\n"
    for line in announcement:
        out += c(14) + line + b"\r\n"
    out += b"\r\n" + c(15) + b"Press [" + c(10) + b"ENTER" + c(15) + PROMPT_END
    if typed is None:
        return out
    out += echo_of(typed)
    out += b"\r\n\r\n" + c(15) + b"\xae " + c(9) + b"Turning control over to " + c(12)
    out += b"door program.... " + c(14) + b"Meeoow" + c(15) + b" \xaf\r\n"
    return out


def echo_of(typed):
    """What the door echoes for a line typed by the caller (no CR in it):
    printable bytes as they are, even past the longest line it keeps;
    backspace and Ctrl-G erase while the kept line is not empty."""
    out = bytearray()
    length = 0
    for byte in typed:
        if byte in (8, 7):
            if length:
                length -= 1
                out += b"\b \b"
        elif byte >= 32:
            out.append(byte)
            length = min(length + 1, MAX_TYPED_LINE)
    return bytes(out)


def missing_announcement_bytes():
    """A caller's whole run when vantrell.txt is missing: the header, then the
    trap's report and the closing banner of a failure."""
    opening = caller_bytes([])
    before_prompt = opening[:opening.index(colour(15) + b"Press [")]
    return (before_prompt[:-2] + b"File not found\r\nPlease notify SYSOP: Pgm failure in Vantrell Door\r\n"
            b"Error  53 in line  0\r\n\r\n" + colour(15) +
            b"\xae Closing the WILDCAT! Door and Returning to BBS -- Please Wait \xaf\r\n")


def carrier_row(board):
    """Row 5 of the local screen after a lost carrier, centred as the door does."""
    return " " * ((51 - len(board)) // 2 - 1) + "Carrier Dropped - Returning to " + board


ERROR_LOG_LINE = re.compile(
    rb"Vantrell Door ERROR 53 at line 0 on (\d\d)-(\d\d)-(\d{4}) at (\d\d):(\d\d):(\d\d)")


def visible(data):
    """Bytes with control and high characters spelled out."""
    out = []
    for byte in data:
        if byte == 0x1b:
            out.append("\\e")
        elif 32 <= byte < 127 and byte != 0x5c:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def describe_difference(got, expected, context=24):
    """Where two byte strings part, with a little of each around it."""
    got, expected = bytes(got), bytes(expected)
    offset = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    start = max(0, offset - context)
    return ("first difference at byte %d (got %d bytes, expected %d): expected ...%s| got ...%s|" %
            (offset, len(got), len(expected), visible(expected[start:offset + context]),
             visible(got[start:offset + context])))


def tail(data, count=120):
    data = bytes(data)
    return ("..." if len(data) > count else "") + visible(data[-count:])


# --- Node files --------------------------------------------------------------

BOARD = "Soak Board"


def write_file(path, data):
    with open(path, "wb") as out:
        out.write(data)


def read_file(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except FileNotFoundError:
        return None


def make_node(directory, announcement=None):
    """A node directory with the caller on standard input/output; the
    announcement is left out when None."""
    os.makedirs(directory, exist_ok=True)
    write_file(os.path.join(directory, "vantrell.ports"), b"# every node's caller is on stdio\nCOM1=stdio\n")
    if announcement is not None:
        write_file(os.path.join(directory, "vantrell.txt"), b"".join(line + b"\r\n" for line in announcement))


def write_caller_files(directory, number, caller_name):
    """nodeN.sys (DOOR.SYS) and nodeN.cfg (van20.cfg) for one run; returns
    the configuration's absolute path, the door's argument."""
    lines = [""] * 20
    lines[1], lines[2], lines[3], lines[10], lines[19] = "COM1:", "2400", "8", caller_name, "30"
    drop_path = os.path.join(directory, "node%d.sys" % number)
    write_file(drop_path, "".join(line + "\r\n" for line in lines[1:]).encode())
    config_path = os.path.join(directory, "node%d.cfg" % number)
    config = [BOARD, "Sam", "Sysop", drop_path, "NO", "3"]
    write_file(config_path, "".join(line + "\r\n" for line in config).encode())
    return config_path


def door_environment(**extra):
    env = dict(os.environ)
    for name in ("COMSPEC", "ENV", "LINES", "COLUMNS"):
        env.pop(name, None)
    env.update(TERM="xterm-256color", SHELL="/bin/sh")
    env.update(extra)
    return env


# --- A screen model for the sysop's terminal ---------------------------------

class Screen:
    """Just enough of an xterm to read back what ncurses drew: cursor
    addressing, erasing, scrolling and UTF-8 text; colours are ignored, and
    so is the alternate screen (as a terminal with it turned off)."""

    def __init__(self, rows=25, columns=80):
        self.rows, self.columns = rows, columns
        self.cells = [[" "] * columns for _ in range(rows)]
        self.row = self.column = 0
        self.pending_wrap = False
        self.top, self.bottom = 0, rows - 1
        self.saved_cursor = (0, 0)
        self.last_char = " "
        self._state = "text"
        self._sequence = bytearray()
        self._utf8 = bytearray()
        self._utf8_left = 0

    def text_rows(self):
        return ["".join(row).rstrip() for row in self.cells]

    def contains(self, text):
        return any(text in row for row in self.text_rows())

    def feed(self, data):
        for byte in data:
            self._byte(byte)

    def _byte(self, byte):
        state = self._state
        if state == "text":
            if self._utf8_left:
                if 0x80 <= byte < 0xC0:
                    self._utf8.append(byte)
                    self._utf8_left -= 1
                    if not self._utf8_left:
                        self._put(self._utf8.decode("utf-8", "replace"))
                    return
                self._utf8_left = 0
            if byte == 0x1b:
                self._state, self._sequence = "escape", bytearray()
            elif byte < 32 or byte == 127:
                self._control(byte)
            elif byte < 0x80:
                self._put(chr(byte))
            elif 0xC0 <= byte < 0xF8:
                self._utf8 = bytearray([byte])
                self._utf8_left = 1 if byte < 0xE0 else 2 if byte < 0xF0 else 3
            else:
                self._put("\ufffd")
        elif state == "escape":
            self._escape(byte)
        elif state == "csi":
            if 0x40 <= byte <= 0x7E:
                self._state = "text"
                self._csi(bytes(self._sequence), chr(byte))
            else:
                self._sequence.append(byte)
        elif state == "charset":
            self._state = "text"
        elif state == "string":
            # OSC, DCS and the like end at BEL or ESC \.
            if byte == 7:
                self._state = "text"
            elif byte == 0x1b:
                self._state = "string-escape"
        elif state == "string-escape":
            self._state = "text" if byte == 0x5c else "string"

    def _control(self, byte):
        if byte == 8:
            self.column = max(0, self.column - 1)
            self.pending_wrap = False
        elif byte == 9:
            self.column = min(self.columns - 1, (self.column // 8 + 1) * 8)
        elif byte in (10, 11, 12):
            self._index()
        elif byte == 13:
            self.column = 0
            self.pending_wrap = False

    def _escape(self, byte):
        self._state = "text"
        char = chr(byte)
        if char == "[":
            self._state = "csi"
        elif char in "()*+":
            self._state = "charset"
        elif char in "]PX^_":
            self._state = "string"
        elif char == "7":
            self.saved_cursor = (self.row, self.column)
        elif char == "8":
            self.row, self.column = self.saved_cursor
        elif char == "D":
            self._index()
        elif char == "E":
            self.column = 0
            self._index()
        elif char == "M":
            if self.row == self.top:
                self._scroll_down(1)
            else:
                self.row = max(0, self.row - 1)
        elif char == "c":
            self.__init__(self.rows, self.columns)

    def _csi(self, body, final):
        private = body[:1] in (b"?", b">", b"=", b"<")
        if private or final in "mhltnqcp":
            return
        fields = [field for field in body.decode("ascii", "replace").split(";")]
        numbers = [int(field) if field.isdigit() else 0 for field in fields]

        def arg(i, default=1):
            value = numbers[i] if i < len(numbers) else 0
            return value if value else default

        self.pending_wrap = False
        if final in "Hf":
            self.row = min(self.rows - 1, arg(0) - 1)
            self.column = min(self.columns - 1, arg(1) - 1)
        elif final == "d":
            self.row = min(self.rows - 1, arg(0) - 1)
        elif final in "G`":
            self.column = min(self.columns - 1, arg(0) - 1)
        elif final == "A":
            self.row = max(0, self.row - arg(0))
        elif final == "B":
            self.row = min(self.rows - 1, self.row + arg(0))
        elif final == "C":
            self.column = min(self.columns - 1, self.column + arg(0))
        elif final == "D":
            self.column = max(0, self.column - arg(0))
        elif final == "E":
            self.row, self.column = min(self.rows - 1, self.row + arg(0)), 0
        elif final == "F":
            self.row, self.column = max(0, self.row - arg(0)), 0
        elif final == "J":
            mode = arg(0, 0)
            if mode == 0:
                self._erase(self.row, self.column, self.columns)
                for r in range(self.row + 1, self.rows):
                    self._erase(r, 0, self.columns)
            elif mode == 1:
                for r in range(self.row):
                    self._erase(r, 0, self.columns)
                self._erase(self.row, 0, self.column + 1)
            else:
                for r in range(self.rows):
                    self._erase(r, 0, self.columns)
        elif final == "K":
            mode = arg(0, 0)
            start, end = {0: (self.column, self.columns), 1: (0, self.column + 1)}.get(mode, (0, self.columns))
            self._erase(self.row, start, end)
        elif final == "X":
            self._erase(self.row, self.column, min(self.columns, self.column + arg(0)))
        elif final == "@":
            line = self.cells[self.row]
            count = min(arg(0), self.columns - self.column)
            line[self.column:] = ([" "] * count + line[self.column:])[:self.columns - self.column]
        elif final == "P":
            line = self.cells[self.row]
            count = min(arg(0), self.columns - self.column)
            line[self.column:] = line[self.column + count:] + [" "] * count
        elif final == "L":
            if self.top <= self.row <= self.bottom:
                self._scroll_down(arg(0), start=self.row)
        elif final == "M":
            if self.top <= self.row <= self.bottom:
                self._scroll_up(arg(0), start=self.row)
        elif final == "S":
            self._scroll_up(arg(0))
        elif final == "T":
            self._scroll_down(arg(0))
        elif final == "b":
            for _ in range(arg(0)):
                self._put(self.last_char)
        elif final == "r":
            self.top = arg(0) - 1
            self.bottom = min(self.rows, arg(1, self.rows)) - 1
            self.row = self.column = 0

    def _erase(self, row, start, end):
        for c in range(start, end):
            self.cells[row][c] = " "

    def _put(self, char):
        if self.pending_wrap:
            self.column = 0
            self._index()
            self.pending_wrap = False
        self.cells[self.row][self.column] = char
        self.last_char = char
        if self.column == self.columns - 1:
            self.pending_wrap = True
        else:
            self.column += 1

    def _index(self):
        self.pending_wrap = False
        if self.row == self.bottom:
            self._scroll_up(1)
        elif self.row < self.rows - 1:
            self.row += 1

    def _scroll_up(self, count, start=None):
        start = self.top if start is None else start
        for _ in range(min(count, self.bottom - start + 1)):
            del self.cells[start]
            self.cells.insert(self.bottom, [" "] * self.columns)

    def _scroll_down(self, count, start=None):
        start = self.top if start is None else start
        for _ in range(min(count, self.bottom - start + 1)):
            del self.cells[self.bottom]
            self.cells.insert(start, [" "] * self.columns)


# --- Processes ---------------------------------------------------------------

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime + stime of a process in clock ticks, or None when it is gone."""
    stat = read_file("/proc/%d/stat" % pid)
    if stat is None:
        return None
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def catches_signal(pid, signal_number):
    status = read_file("/proc/%d/status" % pid) or b""
    match = re.search(rb"^SigCgt:\s*([0-9a-f]+)", status, re.M)
    return bool(match) and bool(int(match.group(1), 16) >> (signal_number - 1) & 1)


def _all_processes():
    for name in os.listdir("/proc"):
        if name.isdigit():
            yield int(name)


def parent_of(pid):
    stat = read_file("/proc/%d/stat" % pid)
    if stat is None:
        return None
    return int(stat[stat.rindex(b")") + 2:].split()[1])


def descendants(pid):
    children = {}
    for other in _all_processes():
        parent = parent_of(other)
        if parent is not None:
            children.setdefault(parent, []).append(other)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def leftover_processes(work_directory):
    """Processes this script may have left: its own children, anything whose
    command line names the work directory (pgrep -f), anything running in it."""
    found = set()
    me = os.getpid()
    for pid in _all_processes():
        if parent_of(pid) == me:
            found.add(pid)
        try:
            cwd = os.readlink("/proc/%d/cwd" % pid)
        except OSError:
            continue
        if cwd == work_directory or cwd.startswith(work_directory + os.sep):
            found.add(pid)
    try:
        listed = subprocess.run(["pgrep", "-f", work_directory], capture_output=True, timeout=10)
        found.update(int(pid) for pid in listed.stdout.split())
    except (OSError, subprocess.TimeoutExpired):
        pass
    found.discard(me)
    described = []
    for pid in sorted(found):
        command = read_file("/proc/%d/cmdline" % pid)
        if command is not None:
            described.append("%d (%s)" % (pid, command.replace(b"\0", b" ").decode(errors="replace").strip()))
    return described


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


# --- Running many trials at once ---------------------------------------------

class Failure(Exception):
    """A trial found the door doing something it should not."""


class Wait:
    def __init__(self, condition, what, timeout=None, at=None):
        self.condition, self.what, self.at = condition, what, at
        self.deadline = None if timeout is None else time.monotonic() + timeout


class Task:
    """One trial: a generator of Waits, with the runs it started."""

    def __init__(self, scheduler, name, body, counted=True):
        self.scheduler, self.name, self.counted = scheduler, name, counted
        self.runs = []
        self.failure = None
        self.done = False
        self._body = body
        self._generator = None
        self._wait = None

    def spawn(self, argv, cwd, env, **options):
        run = DoorRun(self.scheduler, argv, cwd, env, **options)
        self.runs.append(run)
        return run

    def until(self, condition, what, timeout=None):
        return Wait(condition, what, timeout=self.scheduler.patience if timeout is None else timeout)

    def sleep(self, seconds):
        return Wait(None, "a pause", at=time.monotonic() + seconds)

    def exited(self, run, timeout=None):
        return self.until(run.finished, "the door to end", timeout)

    def _ready(self, now):
        wait = self._wait
        if wait.condition is None:
            return now >= wait.at
        return wait.condition()

    def step(self, now):
        """Moves the trial on as far as it can; True while it goes on."""
        try:
            if self._generator is None:
                self._generator = self._body(self)
                self._wait = next(self._generator)
            while self._ready(now):
                self._wait = self._generator.send(None)
            if self._wait.deadline is not None and now > self._wait.deadline:
                raise Failure("timed out waiting for %s" % self._wait.what)
            return True
        except StopIteration:
            self._finish(None)
        except Failure as failure:
            self._finish(str(failure))
        except Exception:
            self._finish("the trial itself broke:\n" + traceback.format_exc())
        return False

    def _finish(self, failure):
        if failure is not None:
            failure += "".join("\n    run: " + run.report() for run in self.runs)
        self.failure = failure
        self.done = True
        for run in self.runs:
            if run.alive():
                run.kill()
            else:
                run.close()
        if self._generator is not None:
            self._generator.close()


class Scheduler:
    def __init__(self, patience=30.0, parallel=None):
        self.patience = patience
        self.parallel = parallel
        self._poller = select.poll()
        self._owners = {}
        self.tasks = []

    def watch(self, fd, run):
        self._owners[fd] = run
        self._poller.register(fd, select.POLLIN)

    def unwatch(self, fd):
        if self._owners.pop(fd, None) is not None:
            self._poller.unregister(fd)

    def add(self, name, body, counted=True):
        task = Task(self, name, body, counted)
        self.tasks.append(task)
        return task

    def run(self, gate=None):
        """Runs every trial to its end; with a gate, the runs the first
        round started are let go together."""
        pending = list(self.tasks)
        active = []
        while pending or active:
            while pending and (self.parallel is None or len(active) < self.parallel):
                active.append(pending.pop(0))
            now = time.monotonic()
            active = [task for task in active if task.step(now)]
            if gate is not None:
                gate.open()
            timeout_ms = 5 if any(run.sending() for task in active for run in task.runs) else 10
            for fd, _ in self._poller.poll(timeout_ms):
                owner = self._owners.get(fd)
                if owner is not None:
                    owner.readable(fd)
            for task in active:
                for run in task.runs:
                    run.poll()
        return [task for task in self.tasks if task.counted]


def summary(phase, tasks, unit="runs", tally=None):
    """Prints the phase's one-line result (with how the trials came out, when
    counted) and every failure; True when all passed."""
    failed = [task for task in tasks if task.failure]
    counts = " (%s)" % ", ".join("%s %d" % item for item in sorted(tally.items())) if tally else ""
    print("%s: %d %s, %d passed, %d failed%s" % (phase, len(tasks), unit, len(tasks) - len(failed), len(failed),
                                                 counts), flush=True)
    for task in failed:
        print("  FAILED %s: %s" % (task.name, task.failure), flush=True)
    return not failed


# --- Checks shared by the trials ---------------------------------------------

def check_modes(run):
    if not run.modes_unchanged():
        raise Failure("the local terminal's modes changed: before %r, after %r" % (run.modes_before, run.modes_after))


def check_status(run, expected):
    if run.status not in expected:
        raise Failure("exit status %s, expected %s" % (run.status, " or ".join(map(str, expected))))


def check_received(run, expected):
    if bytes(run.received) != expected:
        raise Failure("the caller received other bytes than expected: " + describe_difference(run.received, expected))


def check_received_part(run, expected):
    """For a run cut short: what came must be the start of `expected`."""
    got = bytes(run.received)
    if not expected.startswith(got):
        raise Failure("the caller received bytes that are not the start of the expected ones: " +
                      describe_difference(got, expected[:len(got)]))


def check_carrier_screen(run):
    rows = run.screen.text_rows()
    if rows[4] != carrier_row(BOARD):
        raise Failure("the local screen does not end with the carrier-loss notice on row 5: %r" %
                      [row for row in rows if row])


def prompt_arrived(run):
    return lambda: run.received.endswith(PROMPT_END)


class Node:
    """A node directory shared by many caller runs, each with its own
    configuration and DOOR.SYS."""

    def __init__(self, directory, binary, announcement, gate=None):
        self.directory, self.binary, self.gate = directory, binary, gate
        make_node(directory, announcement)

    def start(self, task, number, env=None, **options):
        config = write_caller_files(self.directory, number, "Caller %d" % number)
        return task.spawn([self.binary, config], self.directory, env or door_environment(), gate=self.gate,
                          stderr_path=os.path.join(self.directory, "node%d.stderr" % number), **options)

    def started(self, task):
        """A wait for the starting gate (none without one), so that moments
        are counted from the door's start."""
        return task.until(lambda: self.gate is None or self.gate.opened, "the starting gate")
