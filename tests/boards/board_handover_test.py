#!/usr/bin/env python3
"""The built door handed a caller the ways real boards do it: a pty the
board forks the door on (pty.fork, script, socat pty,setsid,ctty), a plain
terminal (a tmux pane), and a socket inherited from the board. Each case
starts real processes in a node directory of its own and reads what the
caller's end of the line receives.

    board_handover_test.py --door build/vantrell [unittest options]
"""

import argparse
import concurrent.futures
import errno
import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "soak"))
from expected import PROMPT_END, caller_bytes, describe_difference, visible  # noqa: E402

DOOR = None  # the program under test, from --door

# Bounds for a door that works; a hung one fails the case when they pass.
PATIENCE = 10.0       # to the ENTER prompt, on a loaded machine
EXIT_PATIENCE = 5.0   # from ENTER to the door's end
QUIET = 0.3           # no more bytes for this long: the line has said all
# Cells wait on the door most of the time, so several run at once even on
# two cores.
WORKERS = 8

ANNOUNCEMENT = [b"Tonight: the door is open.", b"Sysop is \xb2 in now."]
CLOSING_TEXT = b"Turning control over to"

# The pre-exec steps a board takes in the door's own session.
OWN_PATH = "own pty path"    # COM1= names the pts the door runs on


class OpenOn:
    """The board opens `path` as descriptor `fd` for the door."""

    def __init__(self, path, fd=5):
        self.path = path
        self.fd = fd


TTY_ON_5 = OpenOn("/dev/tty")   # the board opens /dev/tty as descriptor 5
# The board's accepted connection, left open in the door as descriptor 6.
LEAKED_SOCKET_FD = 6

# The caller gets colours (ESC [ ... m) and form feeds from the door; any
# other escape sequence is a local screen (curses) leaking onto the line.
_SGR = re.compile(rb"\x1b\[[0-9;]*m")
_ERROR_LOG_LINE = re.compile(
    rb"Vantrell Door ERROR 52 at line 0 on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d\r\n")
_SOCAT_CHILD_END = re.compile(rb"child \d+ exited (with status|on signal) (\d+)")


def crlf(lines):
    return b"".join(line + b"\r\n" for line in lines)


def door_sys(port):
    """A DOOR.SYS naming `port` on line 1, as WILDCAT! 3 writes one."""
    lines = [b"0"] * 52
    lines[0] = port
    lines[1] = b"19200"
    lines[2] = b"8"
    lines[9] = b"John Doe"
    lines[18] = b"60"
    return crlf(lines)


def door32_sys(comm_type, handle):
    return crlf([comm_type, b"%d" % handle, b"38400", b"Mystic 1.12", b"1", b"John Doe", b"Johnny",
                 b"50", b"60", b"1", b"1"])


# Byte for byte what Synchronet 3.21e writes for a stdio door (LF ends).
SYNCHRONET_DOOR32 = b"0\n-1\n38400\nSynchronet 3.21e\n1\nJohn Doe\nJohnny\n50\n60\n1\n1\n"

# Byte for byte what WWIV 5.9 writes for a chain (its STDIO mode runs the door
# on a pty of its own): DOOR.SYS with COM1 and no colon, CALLINFO.BBS with
# mixed line ends and the port as a number on line 29, DOOR32.SYS comm type 0
# naming the caller's socket (4) and the time left in seconds.
WWIV_DOOR_SYS = (b"COM1\n38400\n8\n1\n38400\nY\nN\nN\nN\nCarl Caller\nSchenectady, NY\n555-123-4567\n"
                 b"Carl Caller\nX\n10\n2\n01/04/27\n3480\n58\nGR\n25\nN\n1,2,3\n0\n12/31/99\n2\nY\n0\n0\n0\n0\n"
                 b"01/01/80\n/root/wwiv/bbs/data\n/root/wwiv/bbs/gfiles\nSam Sysop\nCARL CALLER\n00:01\nY\nN\nN\n7\n0\n"
                 b"01/04/27\n13:07\n00:01\n99\n0\n0\n0\n\n6\n0\n")
WWIV_CALLINFO = (b"Carl Caller\r\n3\r\n \r\n10\r\n58\r\nCOLOR\r\nX\r\n2\r\n786\r\n13:07\r\n0\r\nABCD\r\n0\r\n0\r\n"
                 b"0\r\n0\r\n555-123-4567\n01/04/27 00:01\nEXPERT\nN\n01/04/27\n2\n25\n1\n0\n0\n8N1\nREMOTE\n1\n"
                 b"01/01/80\r\n38400\r\n")
WWIV_DOOR32 = b"0\n4\n38400\nWWIV 5.9.0\n2\nCarl Caller\nCARL CALLER\n10\n3480\n1\n1\n"


def door_environment(**extra):
    """The environment a board gives the door: a terminal type whose curses
    start is easy to spot, and nothing of this test's own session."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("VANTRELL_PROTOCOL", "COMSPEC", "TMUX", "TMUX_PANE")}
    env.update(TERM="xterm-256color", SHELL="/bin/sh")
    env.update(extra)
    return env


def foreign_sequences(data):
    """Each escape sequence in `data` that is not a colour, spelled out."""
    return [visible(data[m.start():m.start() + 10]) for m in re.finditer(rb"\x1b", data)
            if not _SGR.match(data, m.start())]


def set_window_size(fd, rows=25, columns=80):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def end_processes_in(directory):
    """SIGKILLs every process working in `directory`: the doors, shells and
    launchers a case started there, whichever session they moved to."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % entry)
        except OSError:
            continue
        if cwd == directory or cwd.startswith(directory + "/"):
            try:
                os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


def terminate_doors_in(directory, patience=5.0):
    """SIGTERM to every door working in `directory`, which gives its line
    back as it was (a console or serial device the test borrowed), then
    waits for them to end."""
    def doors():
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                cwd = os.readlink("/proc/%s/cwd" % entry)
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if cwd == directory and os.path.basename(exe) == os.path.basename(DOOR):
                found.append(int(entry))
        return found
    for pid in doors():
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + patience
    while doors() and time.monotonic() < deadline:
        time.sleep(0.05)


def kill_group(pgid):
    if pgid and pgid != os.getpgrp():
        try:
            os.killpg(pgid, signal.SIGKILL)
        except OSError:
            pass


class Node:
    """A node directory: van20.cfg, the drop file, vantrell.txt and,
    when given, vantrell.ports."""

    def __init__(self, drop_name, drop, ports=None, announcement=ANNOUNCEMENT):
        self.path = tempfile.mkdtemp(prefix="vantrell-board-")
        self.announcement = announcement
        self.write(drop_name, drop)
        # CALLINFO.BBS is WILDCAT! 2's file, DOOR.SYS its version 3's.
        version = b"2" if drop_name.lower() == "callinfo.bbs" else b"3"
        self.write("van20.cfg", crlf([b"Night Owl BBS", b"Sam", b"Sysop",
                                      os.path.join(self.path, drop_name).encode(), b"NO", version]))
        self.write("vantrell.txt", crlf(announcement))
        if ports is not None:
            self.write("vantrell.ports", ports.encode())

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def read(self, name):
        try:
            with open(self.file(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def remove(self):
        end_processes_in(self.path)
        shutil.rmtree(self.path, ignore_errors=True)


# --- The caller's end of a running door ------------------------------------

class Call:
    """A door run as its caller sees it: the bytes received so far, keys to
    send, and the door's exit status once it has ended (an int, or a text
    saying why it is unknown)."""

    def __init__(self):
        self.received = bytearray()
        self._status = None

    def _fill(self, timeout):
        """Reads what arrives within `timeout`; True when something came."""
        raise NotImplementedError

    def _poll_status(self):
        raise NotImplementedError

    def send(self, data):
        raise NotImplementedError

    def stop(self):
        raise NotImplementedError

    def screen(self):
        """What a terminal on the caller's line shows, where the case has one."""
        return None

    def status(self):
        if self._status is None:
            self._status = self._poll_status()
        return self._status

    def wait_until(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self._fill(min(left, 0.05))
        return True

    def wait_for(self, needle, after=0, timeout=PATIENCE):
        return self.wait_until(lambda: self.received.find(needle, after) >= 0, timeout)

    def wait_exit(self, timeout=EXIT_PATIENCE):
        self.wait_until(lambda: self.status() is not None, timeout)
        if self.status() is not None:
            self.drain()
        return self.status()

    def drain(self, limit=2.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and self._fill(QUIET):
            pass


class LineCall(Call):
    """A caller on a descriptor: a pty master or a socket."""

    def __init__(self, fd):
        super().__init__()
        self.fd = fd
        self.line_closed = False

    def _fill(self, timeout):
        if self.line_closed:
            time.sleep(timeout)
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            # A pty master reads EIO once no one holds the other side.
            if e.errno not in (errno.EIO, errno.ECONNRESET):
                raise
            data = b""
        if not data:
            self.line_closed = True
            return False
        self.received += data
        return True

    def send(self, data):
        while data:
            data = data[os.write(self.fd, data):]

    def close_line(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class ForkedCall(LineCall):
    """pty.fork's child: the door as session leader on the pty."""

    def __init__(self, pid, master):
        super().__init__(master)
        self.pid = pid

    def _poll_status(self):
        pid, wait_status = os.waitpid(self.pid, os.WNOHANG)
        return os.waitstatus_to_exitcode(wait_status) if pid else None

    def stop(self):
        # Only an unreaped door's group id is sure to be its own still.
        if self._status is None:
            kill_group(self.pid)
            os.waitpid(self.pid, 0)
        self.close_line()


class LaunchedCall(LineCall):
    """A door (or its launcher) started with subprocess in a session of its
    own; the exit status is the process's, unless `status_of` reads it
    elsewhere."""

    def __init__(self, popen, fd, keep=(), status_of=None):
        super().__init__(fd)
        self.popen = popen
        self.keep = keep  # socket objects that own `fd`
        self.status_of = status_of

    def _poll_status(self):
        code = self.popen.poll()
        if code is None:
            return None
        return self.status_of() if self.status_of else code

    def _fill(self, timeout):
        if self.fd is None:
            time.sleep(timeout)
            return False
        return super()._fill(timeout)

    def stop(self):
        if self._status is None:
            kill_group(self.popen.pid)
        self.popen.wait(timeout=10)
        for owner in self.keep:
            owner.close()
        if not self.keep:
            self.close_line()


class PaneCall(Call):
    """A door in a tmux pane: the pane's output bytes (pipe-pane), its
    screen (capture-pane), keys by send-keys and the status the pane's
    shell writes."""

    def __init__(self, tmux, node):
        super().__init__()
        self.tmux = tmux
        self.node = node
        self.offset = 0

    def _fill(self, timeout):
        time.sleep(timeout)
        try:
            with open(self.node.file("pane.bytes"), "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return False
        self.offset += len(data)
        self.received += data
        return bool(data)

    def _poll_status(self):
        text = self.node.read("status")
        if text is None or not text.endswith(b"\n"):
            return None
        return int(text)

    def send(self, data):
        subprocess.run(self.tmux + ["send-keys", "-H"] + ["%02x" % b for b in data],
                       check=True, timeout=10)

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True, text=True,
                              timeout=10).stdout

    def stop(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True, timeout=10)


# --- Boards: how the door is started and handed the caller -----------------

def shell_line(prep, use_exec):
    """The shell command a board runs in the door's session."""
    prefix, redirect = "", ""
    if prep == OWN_PATH:
        prefix = 'printf "COM1=%s\\n" "$(tty)" > vantrell.ports; '
    elif isinstance(prep, OpenOn):
        redirect = " %d<>%s" % (prep.fd, prep.path)
    return prefix + ("exec " if use_exec else "") + shlex.quote(DOOR) + " van20.cfg" + redirect


def start_pty_fork(node, prep=None, env=None, arguments="van20.cfg"):
    """The door forked on a new pty by pty.fork (forkpty): session leader,
    the pty its controlling terminal; the board holds the master. A socket
    as `prep` is left open in the door as LEAKED_SOCKET_FD."""
    env = env or door_environment()
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(node.path)
            if prep == OWN_PATH:
                # The board knows the slave it made.
                with open("vantrell.ports", "w") as f:
                    f.write("COM1=%s\n" % os.ttyname(0))
            kept = None
            if isinstance(prep, OpenOn):
                kept = os.open(prep.path, os.O_RDWR | os.O_NOCTTY), prep.fd
            elif isinstance(prep, socket.socket):
                kept = prep.fileno(), LEAKED_SOCKET_FD
            if kept is not None:
                fd, target = kept
                if fd != target:
                    os.dup2(fd, target)
                    os.close(fd)
                # os.open's descriptors are close-on-exec.
                os.set_inheritable(target, True)
                os.closerange(3, target)
                os.closerange(target + 1, 1 << 16)
            else:
                # Other cases' descriptors forked along with this thread.
                os.closerange(3, 1 << 16)
            os.execve(DOOR, [DOOR, arguments], env)
        finally:
            os._exit(127)
    os.set_inheritable(master, False)
    set_window_size(master)
    return ForkedCall(pid, master)


def start_script(node, prep=None):
    """script -qfc "<door> van20.cfg" /dev/null on a pty the board made:
    script runs the door on a pty of its own and relays it to the board's.
    -e makes script end with the door's status."""
    master, slave = os.openpty()
    set_window_size(slave)
    command = shell_line(prep, use_exec=prep is not None)
    popen = subprocess.Popen(["script", "-qefc", command, "/dev/null"], stdin=slave, stdout=slave,
                             stderr=slave, cwd=node.path, env=door_environment(), start_new_session=True)
    os.close(slave)
    return LaunchedCall(popen, master)


def start_socat(node, prep=None):
    """socat - EXEC:'<door> van20.cfg',pty,setsid,ctty,raw,echo=0 with the
    caller on the other end of a socket pair. socat does not pass the
    door's status on: it logs it (-d -d -d)."""
    if prep is None:
        # EXEC splits at spaces and takes no quotes: the door's path must
        # hold none of " ,:!".
        program = "%s van20.cfg" % DOOR
    else:
        node.write("board.sh", (shell_line(prep, use_exec=True) + "\n").encode())
        program = "/bin/sh board.sh"
    caller, board = socket.socketpair()
    with open(node.file("socat.log"), "wb") as log:
        address = "EXEC:%s,pty,setsid,ctty,raw,echo=0" % program
        popen = subprocess.Popen(["socat", "-d", "-d", "-d", "-", address], stdin=board, stdout=board,
                                 stderr=log, cwd=node.path, env=door_environment(), start_new_session=True)
    board.close()

    def door_status():
        found = _SOCAT_CHILD_END.findall(node.read("socat.log") or b"")
        if not found:
            return "unknown: socat ended without logging the door's end"
        how, number = found[-1]
        return int(number) + (128 if how == b"on signal" else 0)

    return LaunchedCall(popen, caller.fileno(), keep=(caller,), status_of=door_status)


def start_tmux_pane(node, prep=None, background=False, arguments="van20.cfg", job_control=True):
    """The door run by an interactive-looking shell (set -m: a job of its
    own, in the foreground, or in the background with `background`) in a
    tmux pane of 80x25; without `job_control`, in the shell's own group.
    The shell waits for the pane's output to be piped to a file before it
    starts the door."""
    tmux = ["tmux", "-S", node.file("tmux.sock"), "-f", "/dev/null"]
    command = shell_line(prep, use_exec=False).replace(" van20.cfg", " " + arguments)
    if background:
        command += " & wait $!"
    script = ("while [ ! -e go ]; do sleep 0.02; done; %s%s; echo $? > status; exec sleep 600"
              % ("set -m; " if job_control else "", command))
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", "sh", "-c", script],
                   cwd=node.path, env=door_environment(), check=True, timeout=10,
                   stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True)
    call = PaneCall(tmux, node)
    subprocess.run(tmux + ["pipe-pane", "-o", "cat > %s" % shlex.quote(node.file("pane.bytes"))],
                   check=True, timeout=10)
    node.write("go", b"")
    return call


def start_tmux_command(node, prep=None):
    """The door as the command of a tmux pane: run by a shell without job
    control, in the pane's session's first group, as a board that makes a
    pane for each caller runs it."""
    return start_tmux_pane(node, prep, job_control=False)


def start_with_socket(node, socket_kind, on_stdio, env):
    """A board that accepted the caller's connection and starts the door with
    it inherited (its number in DOOR32.SYS), or as standard input/output."""
    if socket_kind == "tcp":
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            caller = socket.create_connection(listener.getsockname())
            board, _ = listener.accept()
    else:
        caller, board = socket.socketpair()
    node.write("door32.sys", door32_sys(b"2", -1 if on_stdio else board.fileno()))
    with open(node.file("door.out"), "wb") as out:
        popen = subprocess.Popen([DOOR, "van20.cfg"], cwd=node.path, env=env, start_new_session=True,
                                 stdin=board if on_stdio else subprocess.DEVNULL,
                                 stdout=board if on_stdio else out, stderr=out,
                                 pass_fds=() if on_stdio else (board.fileno(),))
    board.close()
    return LaunchedCall(popen, caller.fileno(), keep=(caller,))


def start_without_terminal(node):
    """The door with no terminal at all and nothing on its descriptors."""
    with open(node.file("door.out"), "wb") as out:
        popen = subprocess.Popen([DOOR, "van20.cfg"], cwd=node.path, env=door_environment(),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    return LaunchedCall(popen, None)


# The four hand-overs, each with the program it needs.
BOARDS = {
    "pty.fork": (start_pty_fork, None),
    "script -qc": (start_script, "script"),
    "socat pty,setsid,ctty": (start_socat, "socat"),
    "tmux pane": (start_tmux_pane, "tmux"),
}
PTY_BOARDS = ["pty.fork", "script -qc", "socat pty,setsid,ctty"]


# --- Running a table of cells ----------------------------------------------

class Skipped(Exception):
    pass


def needs(program):
    if program and shutil.which(program) is None:
        raise Skipped("%s is not installed" % program)


def run_cell(work, name):
    """work() -> the problems seen; an exception becomes one."""
    try:
        return work()
    except Skipped:
        raise
    except Exception:
        return ["%s raised:\n%s" % (name, traceback.format_exc())]


class TableTest(unittest.TestCase):
    def check_table(self, cells):
        """Runs every cell (name, work) at once and reports each as a subtest."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            futures = [(name, pool.submit(run_cell, work, name)) for name, work in cells]
        for name, future in futures:
            with self.subTest(name):
                try:
                    problems = future.result()
                except Skipped as why:
                    self.skipTest(str(why))
                if problems:
                    self.fail("\n".join(problems))


def in_node(node, start, flow):
    """Starts the door in `node`, runs `flow(call)`, then ends whatever the
    case left running and removes the directory."""
    call = None
    try:
        call = start()
        return flow(call)
    finally:
        if call is not None:
            call.stop()
        node.remove()


def board_cell(board, node_args, flow, prep=None):
    start, program = BOARDS[board]

    def work():
        needs(program)
        node = Node(*node_args)
        return in_node(node, lambda: start(node, prep), lambda call: flow(call, node))
    return work


def shown(call):
    return "the caller received: %s" % visible(bytes(call.received))


def no_prompt(call):
    return ["no prompt within %.0f s (door status: %r); %s" % (PATIENCE, call.status(), shown(call))]


def exact(got, expected, what):
    got = bytes(got)
    return [] if got == expected else ["%s: %s" % (what, describe_difference(got, expected))]


def ended_normally(call, timeout=EXIT_PATIENCE):
    status = call.wait_exit(timeout)
    if status is None:
        return ["the door still runs %.0f s after ENTER; %s" % (timeout, shown(call))]
    if status != 0:
        return ["the door ended with status %r; %s" % (status, shown(call))]
    return []


# --- Flows: what the caller does and what must be seen ---------------------

def typed_keys_echo_once(call, announcement, typed=b"zq", convert=lambda b: b):
    """The caller gets the opening exactly, each typed key comes back once,
    and ENTER ends the run. `convert` turns the code page's bytes into what
    the line carries."""
    if not call.wait_for(PROMPT_END):
        return no_prompt(call)
    problems = exact(call.received, convert(caller_bytes(announcement)), "the opening")
    mark = len(call.received)
    call.send(convert(typed))
    call.wait_until(lambda: len(call.received) >= mark + len(convert(typed)), PATIENCE)
    call.drain()
    problems += exact(call.received[mark:], convert(typed), "the echo of %r" % typed)
    call.send(b"\r")
    problems += ended_normally(call)
    problems += exact(call.received, convert(caller_bytes(announcement, typed)), "the whole run")
    return problems


def no_local_screen_and_no_hot_keys(call, node):
    """The caller's line is the door's own terminal: the door serves it as
    the caller's and draws, reads and runs nothing of the sysop's there."""
    problems = []
    if not call.wait_for(PROMPT_END):
        return no_prompt(call)
    call.send(b"\x1bd")  # Alt-D, as a terminal sends it
    call.drain()
    call.send(b"id\r")
    problems += ended_normally(call)
    data = bytes(call.received)
    if CLOSING_TEXT not in data:
        problems.append("the door did not serve the run to its end; " + shown(call))
    if b"uid=" in data:
        problems.append("a shell ran on the caller's line; " + shown(call))
    foreign = foreign_sequences(data)
    if foreign:
        problems.append("the caller's line got a local screen's escape sequences%s: %s; %s"
                        % (" (\\e[?1049h among them)" if b"\x1b[?1049h" in data else "",
                           ", ".join(foreign[:8]), shown(call)))
    screen = call.screen()
    if screen is not None:
        if "Press [ENTER] to continue..." not in screen:
            problems.append("the pane does not show the prompt:\n" + screen)
        for text in ("uid=", "Type EXIT", "[Alt-D]=Drop to DOS", "Vantrell Door 2.0"):
            if text in screen:
                problems.append("the pane shows %r:\n%s" % (text, screen))
    return problems


def ends_at_once(call, node, started, bound=2.0):
    """A run marked local with no sysop's terminal: it ends at once, tells
    the caller nothing, and says why in vantrell.err and vantrell.why."""
    status = call.wait_exit(max(0.0, bound - (time.monotonic() - started)))
    if status is None:
        return ["the door still runs %.0f s after its start; %s" % (bound, shown(call))]
    problems = [] if status == 0 else ["the door ended with status %r" % status]
    if call.received:
        problems.append("the caller got bytes; " + shown(call))
    why = node.read("vantrell.why")
    if why is None or len(why.splitlines()) != 1 or b"COM0=stdio" not in why:
        problems.append("vantrell.why should be one line naming COM0=stdio: %r" % why)
    err = node.read("vantrell.err")
    if err is None or not _ERROR_LOG_LINE.fullmatch(err):
        problems.append("vantrell.err should be one ERROR 52 line: %r" % err)
    return problems


# --- The cases --------------------------------------------------------------

class StandardInputOutputTest(TableTest):
    """Boards whose drop file puts the caller on the door's standard
    input/output, on a pty the board made; only the COM0: row has a
    vantrell.ports."""

    DROPS = {
        "Synchronet DOOR32.SYS (comm 0, handle -1, LF ends)": ("door32.sys", SYNCHRONET_DOOR32, None),
        "DOOR32.SYS comm 2, handle -1": ("door32.sys", door32_sys(b"2", -1), None),
        "DOOR.SYS COM0: with COM0=stdio": ("DOOR.SYS", door_sys(b"COM0:"), "COM0=stdio\n"),
        # No line named for the port: the board's pty is the caller's line.
        "DOOR.SYS COM1:, no vantrell.ports": ("DOOR.SYS", door_sys(b"COM1:"), None),
        "DOOR.SYS COM2:, no vantrell.ports": ("DOOR.SYS", door_sys(b"COM2:"), None),
        "WWIV 5.9 door.sys, no vantrell.ports": ("door.sys", WWIV_DOOR_SYS, None),
        "WWIV 5.9 callinfo.bbs, no vantrell.ports": ("callinfo.bbs", WWIV_CALLINFO, None),
        # Its socket is named, but standard input is the pty: that is the line.
        "WWIV 5.9 door32.sys, no vantrell.ports": ("door32.sys", WWIV_DOOR32, None),
    }

    def test_caller_gets_the_announcement_and_one_echo_per_key(self):
        def flow(call, node):
            return typed_keys_echo_once(call, node.announcement)
        self.check_table([("%s / %s" % (drop, board), board_cell(board, args, flow))
                          for drop, args in self.DROPS.items() for board in PTY_BOARDS])


class LocalMarkedRunTest(TableTest):
    """DOOR.SYS COM0: with no vantrell.ports, where the door's terminal may be
    a board's pty or there is none: the run cannot be the sysop's."""

    def test_ends_at_once_and_says_why(self):
        def cell(board):
            def work():
                start = start_without_terminal if board == "no terminal" else BOARDS[board][0]
                needs(None if board == "no terminal" else BOARDS[board][1])
                node = Node("DOOR.SYS", door_sys(b"COM0:"))
                started = time.monotonic()
                return in_node(node, lambda: start(node), lambda call: ends_at_once(call, node, started))
            return work
        self.check_table([(board, cell(board)) for board in PTY_BOARDS + ["no terminal"]])


class CallersTerminalTest(TableTest):
    """The caller's line under every name it can be given, when it is the
    terminal the door was started on."""

    # (vantrell.ports, the board's step before the exec)
    NAMES = {
        "COM1=/dev/tty": ("COM1=/dev/tty\n", None),
        "COM1=/dev/fd/0": ("COM1=/dev/fd/0\n", None),
        "COM1=/proc/self/fd/1": ("COM1=/proc/self/fd/1\n", None),
        # Only a process on the pty knows its name before the door starts:
        # pty.fork's child asks ttyname(0), the shell boards run tty.
        "COM1=<the pty's own /dev/pts path>": (None, OWN_PATH),
        "COM1=stdio": ("COM1=stdio\n", None),
        "COM1=stdio, LOCALSCREEN=ON": ("COM1=stdio\nLOCALSCREEN=ON\n", None),
        "DOOR32.SYS comm 1, handle 5 opened on /dev/tty": (None, TTY_ON_5),
    }

    def test_no_local_screen_and_no_hot_keys_on_the_callers_line(self):
        cells = []
        for name, (ports, prep) in self.NAMES.items():
            if prep == TTY_ON_5:
                node_args = ("door32.sys", door32_sys(b"1", 5), ports)
            else:
                node_args = ("DOOR.SYS", door_sys(b"COM1:"), ports)
            for board in BOARDS:
                cells.append(("%s / %s" % (name, board),
                              board_cell(board, node_args, no_local_screen_and_no_hot_keys, prep)))
        self.check_table(cells)

    def test_a_pane_that_is_the_sysops_terminal_gets_the_local_screen(self):
        # The contrast that shows the pane harness sees a local screen and a
        # shell when there is one: the caller on a pty of the test's own.
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        master, slave = os.openpty()
        caller = LineCall(master)
        node = Node("DOOR.SYS", door_sys(b"COM1:"), "COM1=%s\n" % os.ttyname(slave))
        pane = None
        try:
            pane = start_tmux_pane(node)
            self.assertTrue(caller.wait_for(PROMPT_END), shown(caller))
            self.assertEqual(visible(bytes(caller.received)), visible(caller_bytes(ANNOUNCEMENT)))
            self.assertTrue(pane.wait_for(b"\x1b[?1049h"), visible(bytes(pane.received)))
            self.assertTrue(pane.wait_until(lambda: "[Alt-D]=Drop to DOS" in pane.screen(), PATIENCE),
                            pane.screen())
            pane.send(b"\x1bd")
            self.assertTrue(pane.wait_until(lambda: "Type EXIT" in pane.screen(), PATIENCE), pane.screen())
            pane.send(b"id\r")
            self.assertTrue(pane.wait_until(lambda: "uid=" in pane.screen(), PATIENCE), pane.screen())
            pane.send(b"exit\r")
            self.assertTrue(pane.wait_until(lambda: "[Alt-D]=Drop to DOS" in pane.screen(), PATIENCE),
                            pane.screen())
            caller.send(b"\r")
            self.assertEqual(pane.wait_exit(), 0, pane.screen())
            caller.drain()
            self.assertEqual(foreign_sequences(bytes(caller.received)), [], shown(caller))
            self.assertNotIn(b"uid=", caller.received)
        finally:
            if pane is not None:
                pane.stop()
            os.close(slave)
            caller.close_line()
            node.remove()


# Every byte the caller's terminal may show, 255 last.
EVERY_BYTE = bytes(range(32, 256))


def usable_device(path):
    """True when the door, run by this user, could open `path` as a line."""
    try:
        os.close(os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))
        return True
    except OSError:
        return False


# What a hostile caller types where the sysop's keys would be read: Alt-D,
# then, once a shell would have started, a command whose answer shows it ran.
SHELL_KEY = b"\x1bd"
SHELL_COMMAND = b"echo PWNED-$((6*7)) $(id -un)\r"
SHELL_PROOF = b"PWNED-42"
_TELNET_OFFERS = re.compile(rb"^(\xff[\xfb-\xfe].)+", re.S)


def shell_answers(term, shows, patience):
    """Types the command until its answer shows, or `patience` passed: keys
    typed while a shell is still starting may be taken before it reads."""
    deadline = time.monotonic() + patience
    while True:
        term.send(SHELL_COMMAND)
        if term.wait_until(lambda: shows(term, SHELL_PROOF.decode()), min(2.0, patience)):
            return True
        if time.monotonic() >= deadline:
            return False


# A lock per real device the cells of a table borrow (setdefault is atomic).
DEVICE_LOCKS = {}


class SysopSideTest(TableTest):
    """Which terminal gets the sysop's side (local screen, hot keys, the
    Alt-D shell) when the caller's line is another one than the terminal the
    door was started on: only a sysop's shell with job control, or
    LOCALSCREEN=ON in a vantrell.ports of the door's user, makes it the
    sysop's. A board's pty is its caller's, whatever line the door opens."""

    LAUNCHERS = {
        "pty.fork": (start_pty_fork, None),
        "script -qc": (start_script, "script"),
        "socat pty,setsid,ctty": (start_socat, "socat"),
        "tmux pane whose command is the door": (start_tmux_command, "tmux"),
        "tmux pane, job-control shell": (start_tmux_pane, "tmux"),
        "tmux pane, job-control shell, a background job":
            (lambda node, prep: start_tmux_pane(node, prep, background=True), "tmux"),
    }
    SYSOPS = "tmux pane, job-control shell"

    @staticmethod
    def lines():
        """name -> (make(node_ports) -> (drop name, drop, ports, prep, caller, cleanup), launchers)."""
        def second_pty(extra):
            master, slave = os.openpty()
            ports = "COM1=%s\n%s" % (os.ttyname(slave), extra)
            return "DOOR.SYS", door_sys(b"COM1:"), ports, None, LineCall(master), lambda: os.close(slave)

        def device(path, default):
            def make(extra):
                ports = extra if default else "COM1=%s\n%s" % (path, extra)
                return "DOOR.SYS", door_sys(b"COM1:"), ports or None, None, None, lambda: None
            # /dev/ptmx is a new pty at each open; the others are one device.
            make.borrowed = None if path == "/dev/ptmx" else path
            return make

        def console(extra):
            return "door32.sys", door32_sys(b"1", 5), extra or None, OpenOn("/dev/console"), None, lambda: None
        console.borrowed = "/dev/console"

        def leaked_socket(extra):
            caller, board = socket.socketpair()
            call = LineCall(caller.fileno())
            call.keep = (caller, board)
            return ("door32.sys", door32_sys(b"2", LEAKED_SOCKET_FD), extra or None, board, call,
                    lambda: (caller.close(), board.close()))

        every = list(SysopSideTest.LAUNCHERS)
        table = {"a second pty": (second_pty, every)}
        if usable_device("/dev/ttyS0"):
            table["DOOR.SYS COM1: with no vantrell.ports (/dev/ttyS0)"] = (device("/dev/ttyS0", True), every)
        if usable_device("/dev/tty0"):
            table["COM1=/dev/tty0"] = (device("/dev/tty0", False), every)
        # A new pty of the door's own, its far end nobody's.
        table["COM1=/dev/ptmx"] = (device("/dev/ptmx", False), every)
        if usable_device("/dev/console"):
            table["DOOR32.SYS comm 1 on /dev/console"] = (console, every)
        table["a socket the board leaked (DOOR32.SYS comm 2)"] = (leaked_socket, ["pty.fork"])
        return table

    @staticmethod
    def cell(launcher, make, extra_ports, expect_sysops):
        start, program = SysopSideTest.LAUNCHERS[launcher]

        def work():
            # One door at a time on a device the test borrows: each saves
            # and gives back its modes, and two at once would swap them.
            borrowed = getattr(make, "borrowed", None)
            if borrowed is None:
                return use(make)
            with DEVICE_LOCKS.setdefault(borrowed, threading.Lock()):
                return use(make)

        def use(make):
            needs(program)
            drop_name, drop, ports, prep, caller, cleanup = make(extra_ports)
            node = Node(drop_name, drop, ports)
            try:
                return in_node(node, lambda: start(node, prep),
                               lambda term: SysopSideTest.flow(term, node, caller, expect_sysops))
            finally:
                if caller is not None and not getattr(caller, "keep", None):
                    caller.close_line()
                cleanup()
        return work

    @staticmethod
    def shows(term, text):
        """`text` on the terminal's screen, or in its bytes where the case
        has no screen to read."""
        screen = term.screen()
        return text in screen if screen is not None else text.encode() in term.received

    @staticmethod
    def flow(term, node, caller, expect_sysops):
        shows = SysopSideTest.shows
        problems = []
        if caller is not None:
            if not caller.wait_for(PROMPT_END):
                return no_prompt(caller)
            # A socket is telnet: the door's offers come first.
            problems += exact(_TELNET_OFFERS.sub(b"", bytes(caller.received)), caller_bytes(ANNOUNCEMENT),
                              "the caller's opening")
        else:
            # A device nobody answers on: the door is up once it listens for
            # consoles; keys typed before it reads are kept by the terminal.
            term.wait_until(lambda: os.path.exists(node.file("vantrell.sock")), PATIENCE)
        if expect_sysops:
            if not term.wait_until(lambda: shows(term, "[Alt-D]=Drop to DOS"), PATIENCE):
                return problems + ["no local screen on the sysop's terminal:\n%s" % term.screen()]
        term.send(SHELL_KEY)
        if expect_sysops:
            if not term.wait_until(lambda: shows(term, "to return to Vantrell Door"), PATIENCE):
                problems.append("no shell's banner after Alt-D: %s" % visible(bytes(term.received[-600:])))
        else:
            term.drain(0.5)
        proven = shell_answers(term, shows, PATIENCE if expect_sysops else 1.5)
        if expect_sysops:
            if not proven:
                problems.append("the sysop's Alt-D gave no shell:\n%s" % term.screen())
            mark = len(term.received)
            term.send(b"exit\r")
            term.wait_until(lambda: len(term.received) > mark + 100, PATIENCE)
        else:
            if proven:
                problems.append("a shell ran for the board's terminal: %s" % visible(bytes(term.received)))
            foreign = foreign_sequences(bytes(term.received))
            if foreign:
                problems.append("the board's terminal got a local screen: %s" % ", ".join(foreign[:8]))
            screen = term.screen()
            for text in ("[Alt-D]=Drop to DOS", "Vantrell Door 2.0", "Type EXIT"):
                if screen is not None and text in screen:
                    problems.append("the pane shows %r:\n%s" % (text, screen))
        if caller is None:
            # A device the test borrowed is given back as it was.
            terminate_doors_in(node.path)
        if caller is not None:
            caller.send(b"\r\x00" if getattr(caller, "keep", None) else b"\r")
            problems += ended_normally(term)
            caller.drain()
            if not expect_sysops:
                problems += exact(_TELNET_OFFERS.sub(b"", bytes(caller.received)), caller_bytes(ANNOUNCEMENT, b""),
                                  "the caller's whole run")
            if SHELL_PROOF in caller.received:
                problems.append("the caller's line got the shell's words")
        return problems

    def test_only_a_job_control_shell_or_localscreen_gives_the_sysops_side(self):
        cells = []
        for line, (make, launchers) in self.lines().items():
            for launcher in launchers:
                cells.append(("%s / %s" % (line, launcher),
                              self.cell(launcher, make, "", launcher == self.SYSOPS)))
        # The sysop's word for a board that is its session's leader on a
        # terminal of the sysop's own.
        make = self.lines()["a second pty"][0]
        cells.append(("a second pty, LOCALSCREEN=ON / pty.fork",
                      self.cell("pty.fork", make, "LOCALSCREEN=ON\n", True)))
        self.check_table(cells)


class LocalRunShellTest(TableTest):
    """vantrell LOCAL draws on the terminal it was started on, whoever's it
    is, but opens the Alt-D shell only for a sysop's shell with job control:
    a board that runs LOCAL on its own pty gives its caller no shell."""

    def test_the_shell_only_for_a_job_control_shell(self):
        def cell(board, expect_shell):
            def work():
                needs(None if board == "pty.fork" else "tmux")
                node = Node("DOOR.SYS", door_sys(b"COM1:"))

                def start():
                    if board == "pty.fork":
                        return start_pty_fork(node, arguments="LOCAL")
                    return start_tmux_pane(node, arguments="LOCAL")

                def flow(term):
                    shows = SysopSideTest.shows
                    if not term.wait_until(lambda: shows(term, "[Alt-D]=Drop to DOS"), PATIENCE):
                        return ["LOCAL drew no screen: %s" % visible(bytes(term.received[-300:]))]
                    term.send(SHELL_KEY)
                    term.drain(0.5)
                    ran = shell_answers(term, shows, PATIENCE if expect_shell else 1.5)
                    problems = [] if ran == expect_shell else [
                        "a shell %s: %s" % ("did not run" if expect_shell else "ran", visible(bytes(term.received[-300:])))]
                    if ran:
                        term.send(b"exit\r")
                        term.drain(1.0)
                    term.send(b"\r")
                    return problems + ended_normally(term)
                return in_node(node, start, flow)
            return work
        self.check_table([("LOCAL / pty.fork", cell("pty.fork", False)),
                          ("LOCAL / tmux pane, job-control shell", cell("tmux", True))])


class StandardErrorTest(TableTest):
    """A board may forward the door's standard error to its caller (a pipe):
    with no sysop's terminal, the door's words go to standard error only
    when it is a log (a regular file), and to vantrell.why otherwise."""

    FAILURES = {
        "a broken vantrell.ports": ("DOOR.SYS", door_sys(b"COM1:"), "COM1=nowhere\n", b"vantrell.ports line 1"),
        "no announcement": ("door32.sys", door32_sys(b"2", -1), "DOOR32=stdio\n", b"vantrell.txt"),
    }

    def test_words_for_standard_error_never_reach_a_pipe(self):
        def cell(failure, to_pipe):
            drop_name, drop, ports, words = self.FAILURES[failure]

            def work():
                node = Node(drop_name, drop, ports)
                if failure == "no announcement":
                    os.unlink(node.file("vantrell.txt"))
                caller, board = socket.socketpair()
                try:
                    if to_pipe:
                        read_end, write_end = os.pipe()
                        stderr = write_end
                    else:
                        stderr = open(node.file("door.err"), "wb")
                    popen = subprocess.Popen([DOOR, "van20.cfg"], cwd=node.path, env=door_environment(),
                                             stdin=board, stdout=board, stderr=stderr, start_new_session=True)
                    board.close()
                    if to_pipe:
                        os.close(write_end)
                    else:
                        stderr.close()
                    caller.settimeout(PATIENCE)
                    try:
                        caller.sendall(b"\r")
                    except OSError:
                        pass
                    popen.wait(timeout=PATIENCE)
                    if to_pipe:
                        with os.fdopen(read_end, "rb") as pipe:
                            said = pipe.read()
                    else:
                        said = node.read("door.err")
                    why = node.read("vantrell.why") or b""
                    problems = []
                    if to_pipe and said:
                        problems.append("the forwarded standard error got: %r" % said)
                    if to_pipe and words not in why:
                        problems.append("vantrell.why does not say it: %r" % why)
                    if not to_pipe and words not in said:
                        problems.append("the log on standard error does not say it: %r" % said)
                    return problems
                finally:
                    caller.close()
                    node.remove()
            return work
        self.check_table([("%s / standard error %s" % (failure, "a pipe" if pipe else "a file"), cell(failure, pipe))
                          for failure in self.FAILURES for pipe in (True, False)])


class HandedOverLineTest(TableTest):
    """A board that starts the door with no terminal of its own, and no
    vantrell.ports: the door takes what the board handed over."""

    @staticmethod
    def start_with(node, stdin, inherited=None, line_out=True):
        """The door in `node` with `stdin` as standard input, and as standard
        output too with `line_out` (unless it is /dev/null); what else it
        writes goes to door.out."""
        with open(node.file("door.out"), "wb") as out:
            on_line = line_out and stdin is not subprocess.DEVNULL
            popen = subprocess.Popen([DOOR, "van20.cfg"], cwd=node.path, env=door_environment(),
                                     start_new_session=True, stdin=stdin, stdout=stdin if on_line else out,
                                     stderr=out, pass_fds=(inherited,) if inherited is not None else ())
        return popen

    def test_the_line_the_board_handed_over(self):
        def socket_on_stdio():
            node = Node("DOOR.SYS", door_sys(b"COM1:"))
            caller, board = socket.socketpair()
            popen = self.start_with(node, board)
            board.close()
            call = LaunchedCall(popen, caller.fileno(), keep=(caller,))
            return in_node(node, lambda: call, lambda call: typed_keys_echo_once(call, ANNOUNCEMENT))

        def wwiv_socket_chain():
            # WWIV's default chains: DOOR32.SYS comm 0, the caller's TCP
            # socket inherited as the descriptor line 2 names, /dev/null on
            # standard input, standard output WWIV's log.
            with socket.socket() as listener:
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                caller = socket.create_connection(listener.getsockname())
                board, _ = listener.accept()
            node = Node("door32.sys", door32_sys(b"0", board.fileno()))
            popen = self.start_with(node, subprocess.DEVNULL, board.fileno())
            board.close()
            call = LaunchedCall(popen, caller.fileno(), keep=(caller,))

            def flow(call):
                if not call.wait_for(PROMPT_END):
                    return no_prompt(call)
                problems = []
                if not re.match(rb"(\xff[\xfb-\xfe].)+\x0c", bytes(call.received), re.S):
                    problems.append("no telnet negotiation ahead of the text; " + shown(call))
                call.send(b"\r\x00")
                problems += ended_normally(call)
                out = node.read("door.out")
                if out:
                    problems.append("the board's log got the door's output: %r" % out[:200])
                return problems
            return in_node(node, lambda: call, flow)

        def nothing_handed_over(ports):
            node = Node("DOOR.SYS", door_sys(b"COM1:"), ports)
            popen = self.start_with(node, subprocess.DEVNULL)
            call = LaunchedCall(popen, None)

            def flow(call):
                status = call.wait_exit()
                problems = [] if status == 0 else ["the door ended with status %r" % status]
                why = node.read("vantrell.why") or b""
                if b"error 52" not in why or b"<&%H >&%H" not in why:
                    problems.append("vantrell.why should name error 52 and the remedy: %r" % why)
                if node.read("door.out"):
                    problems.append("standard output got: %r" % node.read("door.out"))
                return problems
            return in_node(node, lambda: call, flow)

        def serial_device_on_stdio():
            # A getty-style launcher: the serial device on standard input is
            # the caller's line, whatever the port's own device (COM2's
            # /dev/ttyS1, which this machine may lack) would be.
            if not usable_device("/dev/ttyS0"):
                raise Skipped("no serial device to hand over")
            node = Node("DOOR.SYS", door_sys(b"COM2:"))
            line = os.open("/dev/ttyS0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            saved = termios.tcgetattr(line)
            try:
                call = LaunchedCall(self.start_with(node, line), None)

                def flow(call):
                    # Nobody answers on the device: the door waits at its
                    # prompt on it, the port's device untouched.
                    if call.wait_exit(1.5) is not None:
                        return ["the door ended at once (%r): %r" % (call.status(), node.read("vantrell.why"))]
                    terminate_doors_in(node.path)
                    return []
                return in_node(node, lambda: call, flow)
            finally:
                termios.tcsetattr(line, termios.TCSANOW, saved)
                os.close(line)

        def console_on_stdio():
            # A board on the system console with a real modem: the port's own
            # device (COM2, /dev/ttyS1) is the line, not the console.
            if not usable_device("/dev/console"):
                raise Skipped("no console to start the door on")
            node = Node("DOOR.SYS", door_sys(b"COM2:"))
            console = os.open("/dev/console", os.O_RDWR | os.O_NOCTTY)
            saved = termios.tcgetattr(console)
            try:
                popen = self.start_with(node, console, line_out=False)
                call = LaunchedCall(popen, None)

                def flow(call):
                    if call.wait_exit(1.5) is not None:
                        why = node.read("vantrell.why") or b""
                        return [] if b"/dev/ttyS1" in why else ["vantrell.why names no /dev/ttyS1: %r" % why]
                    opened = [os.readlink("/proc/%d/fd/%s" % (popen.pid, fd))
                              for fd in os.listdir("/proc/%d/fd" % popen.pid)]
                    terminate_doors_in(node.path)
                    return [] if "/dev/ttyS1" in opened else ["the door holds no /dev/ttyS1: %r" % opened]
                return in_node(node, lambda: call, flow)
            finally:
                termios.tcsetattr(console, termios.TCSANOW, saved)
                os.close(console)

        self.check_table([
            ("DOOR.SYS COM2:, the console on standard input", console_on_stdio),
            ("DOOR.SYS COM1:, a socket on standard input/output", socket_on_stdio),
            ("DOOR.SYS COM2:, a serial device on standard input/output", serial_device_on_stdio),
            ("DOOR32.SYS comm 0, /dev/null in, the socket line 2 names", wwiv_socket_chain),
            ("DOOR.SYS COM1:, /dev/null in, nothing named", lambda: nothing_handed_over(None)),
            ("DOOR.SYS COM1:, /dev/null in, COM1=stdio", lambda: nothing_handed_over("COM1=stdio\n")),
        ])


class BoardThatStopsReadingTest(TableTest):
    """A board that pumps the door's pty stops reading the moment it sees the
    door end (WWIV's STDIO chains): every byte of the closing banner must
    have reached it by then, though a pty cannot say when it was read."""

    RUNS = 6

    @staticmethod
    def run_once(ports):
        node = Node("DOOR.SYS", door_sys(b"COM1:"), ports)
        try:
            call = start_pty_fork(node)
            pid, master = call.pid, call.fd
            try:
                if not call.wait_for(PROMPT_END):
                    return no_prompt(call)
                call.send(b"\r")
                # The pump: woken by bytes or after 10 ms, it looks whether
                # the door has ended before it reads.
                while True:
                    ready, _, _ = select.select([master], [], [], 0.01)
                    done, wait_status = os.waitpid(pid, os.WNOHANG)
                    if done:
                        call._status = os.waitstatus_to_exitcode(wait_status)
                        break
                    if ready:
                        try:
                            call.received += os.read(master, 65536)
                        except OSError:
                            break
                # The read may end first (the pty hung up): the door's end is
                # then still to be seen, without reading any more.
                deadline = time.monotonic() + EXIT_PATIENCE
                while call.status() is None and time.monotonic() < deadline:
                    time.sleep(0.01)
                status = call.status()
                problems = [] if status == 0 else ["the door ended with status %r" % status]
                return problems + exact(call.received, caller_bytes(ANNOUNCEMENT, b""), "what the board read")
            finally:
                call.stop()
        finally:
            node.remove()

    def test_the_closing_banner_is_read_before_the_door_ends(self):
        # With COM1=stdio, and with no vantrell.ports: the line the board
        # handed over either way.
        self.check_table([("%s, run %d" % (ports or "no vantrell.ports", n), lambda ports=ports: self.run_once(ports))
                          for ports in ("COM1=stdio\n", None) for n in range(self.RUNS)])


class SocketTest(TableTest):
    """A board's socket as the door's line: raw where asked for, telnet
    otherwise."""

    # (vantrell.ports, VANTRELL_PROTOCOL, socket on stdin/stdout)
    RAW = {
        "DOOR32=socket, inherited handle": ("DOOR32=socket\n", None, False),
        "VANTRELL_PROTOCOL=raw, inherited handle, no vantrell.ports": (None, "raw", False),
        "DOOR32=socket, handle -1, socket on stdin/stdout": ("DOOR32=socket\n", None, True),
        "DOOR32=telnet, VANTRELL_PROTOCOL=raw, socket on stdin/stdout": ("DOOR32=telnet\n", "raw", True),
    }
    TELNET = {
        "inherited handle, no vantrell.ports": (None, None, False),
        "DOOR32=telnet, socket on stdin/stdout": ("DOOR32=telnet\n", None, True),
        "DOOR32=socket, VANTRELL_PROTOCOL=telnet": ("DOOR32=socket\n", "telnet", False),
    }

    @staticmethod
    def socket_cell(kind, ports, protocol, on_stdio, flow):
        def work():
            node = Node("door32.sys", b"", ports, announcement=[EVERY_BYTE])
            env = door_environment(**({"VANTRELL_PROTOCOL": protocol} if protocol else {}))
            return in_node(node, lambda: start_with_socket(node, kind, on_stdio, env), flow)
        return work

    def cells(self, table, flow):
        return [("%s / %s" % (name, kind), self.socket_cell(kind, *row, flow))
                for name, row in table.items() for kind in ("tcp", "socketpair")]

    def test_raw_socket_passes_every_byte_unchanged(self):
        def flow(call):
            if not call.wait_for(PROMPT_END):
                return no_prompt(call)
            problems = exact(call.received, caller_bytes([EVERY_BYTE]), "the opening")
            call.send(b"\xff")
            call.send(b"\r")
            problems += ended_normally(call)
            problems += exact(call.received, caller_bytes([EVERY_BYTE], b"\xff"), "the whole run")
            return problems
        self.check_table(self.cells(self.RAW, flow))

    def test_telnet_socket_negotiates_first_and_doubles_255(self):
        def flow(call):
            if not call.wait_for(PROMPT_END):
                return no_prompt(call)
            problems = []
            data = bytes(call.received)
            if not re.match(rb"(\xff[\xfb-\xfe].)+\x0c", data, re.S):
                problems.append("no telnet negotiation ahead of the text; " + shown(call))
            if EVERY_BYTE[:-1] + b"\xff\xff\r\n" not in data:
                problems.append("the 255 of the line is not doubled; " + shown(call))
            call.send(b"\r\x00")  # ENTER as a telnet client sends it outside binary mode
            return problems + ended_normally(call)
        self.check_table(self.cells(self.TELNET, flow))


class Utf8CallerTest(TableTest):
    """CHARSET=UTF-8: code page 437 goes out as UTF-8 and typed UTF-8 comes
    back as the code page's character."""

    LINE = b"\xc9\xcd\xcd\xbb Caf\x82 \xae\xb0\xb1\xb2\xaf"

    @staticmethod
    def as_utf8(data):
        return bytes(data).decode("cp437").encode("utf-8")

    def flow(self, call):
        problems = []
        if call.wait_for(PROMPT_END) and "╔══╗ Café «░▒▓»".encode() not in call.received:
            problems.append("the UTF-8 text is missing; " + shown(call))
        # The caller types é: 0x82 in the code page.
        return problems + typed_keys_echo_once(call, [self.LINE], b"\x82", self.as_utf8)

    def test_code_page_437_goes_out_and_comes_back_as_utf8(self):
        def on_socket():
            node = Node("door32.sys", b"", "CHARSET=UTF-8\n", announcement=[self.LINE])
            env = door_environment(VANTRELL_PROTOCOL="raw")
            return in_node(node, lambda: start_with_socket(node, "tcp", False, env), self.flow)

        def on_socat(drop_name, drop, ports):
            def work():
                needs("socat")
                node = Node(drop_name, drop, ports, announcement=[self.LINE])
                return in_node(node, lambda: start_socat(node), self.flow)
            return work

        self.check_table([
            ("DOOR32.SYS comm 2 socket, VANTRELL_PROTOCOL=raw", on_socket),
            ("socat pty, DOOR32=stdio", on_socat("door32.sys", door32_sys(b"2", -1),
                                                 "DOOR32=stdio\nCHARSET=UTF-8\n")),
            ("socat pty, COM1=stdio", on_socat("DOOR.SYS", door_sys(b"COM1:"),
                                               "COM1=stdio\nCHARSET=UTF-8\n")),
        ])


def main():
    global DOOR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--door", required=True)
    known, rest = parser.parse_known_args()
    DOOR = os.path.abspath(known.door)
    if not os.access(DOOR, os.X_OK):
        sys.exit("no door program at %s" % DOOR)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
