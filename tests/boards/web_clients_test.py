#!/usr/bin/env python3
"""`vantrell WEB` against hostile and careless clients, and its nodes while
the doors and directories under it come and go.

  - requests: without the key nothing past the head is read (a keyless
    256 MB body under a 128 MB address space is answered 403 and the server
    lives on), heads and bodies over their limits, chunked bodies and
    malformed ones are refused and the connection closed; kept-alive and
    pipelined requests are all answered;
  - slow clients: 64 connections that send a header line a second are
    closed without an answer, and the sysop's page is answered while they
    are all still open;
  - 1,000 event streams, with the server started under a soft descriptor
    limit of 1,024: each gets its nodes, the page and a key list are
    answered while all are open, and once they close the server holds no
    more descriptors than before them;
  - start-up: a port another server listens on, a non-loopback address, a
    symlinked secret, a 250 MB address space, --url to a pipe and to a
    terminal;
  - nodes: a door whose directory is made after start, removed and re-made,
    renamed away and replaced, a second door's socket while the first's
    connection is held, and a door that drops the connection, each shown on
    the page again;
  - asking doors: doors that send screens only as often as they are asked
    are asked for none while no page is open and once it has closed; a door
    that sends a new screen every 2 ms, whatever it was asked, reaches the
    page as a few dozen screens a second, without colours while they stay
    the same; a door that sends the same screen again and again adds nothing
    to the stream; a door of an older build, which refuses the asking
    version, is shown all the same.

    web_clients_test.py --door build/vantrell [--no-address-limit]

--no-address-limit (for a sanitized build) runs it with no prlimit --as.
"""
import argparse
import os
import pty
import resource
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PATIENCE = 20
NO_ADDRESS_LIMIT = False


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def raise_own_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Web:
    """A running vantrell WEB, its stderr read into `lines`."""

    def __init__(self, door, root, directories, port, prefix=(), soft_descriptors=None, listen=None):
        self.port = port
        self.secret_path = os.path.join(root, "vantrell-web.secret")
        environment = dict(os.environ, XDG_RUNTIME_DIR=root)

        def limits():
            if soft_descriptors:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (soft_descriptors, hard))

        self.process = subprocess.Popen(list(prefix) + [door, "WEB", "--listen", listen or "127.0.0.1:%d" % port] +
                                        directories, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limits)
        self.lines = []
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and not any(b"serving" in line for line in self.lines):
            if not select.select([self.process.stderr], [], [], 0.5)[0]:
                continue
            line = self.process.stderr.readline()
            if not line:
                break
            self.lines.append(line)
        if not any(b"serving" in line for line in self.lines):
            raise RuntimeError("vantrell WEB did not start: %r" % self.lines)
        with open(self.secret_path, "rb") as f:
            self.key = f.read().strip()

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def connect(port, timeout=PATIENCE):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def read_answer(s):
    """The status and whole answer of one request, read until its body is
    complete (Content-Length) or the connection ends."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 "):
        return None, data
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(head.split(b" ")[1]), head + b"\r\n\r\n" + body


def ends(s):
    """True when the server closes the connection (all it sent read)."""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def still_open(s):
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        s.setblocking(True)


def answer_or_reset(s):
    """The status a client got, or None: a client the server closed with its
    last bytes unread sees a reset, which is no answer either."""
    try:
        return read_answer(s)[0]
    except ConnectionResetError:
        return None


def sysop_answer(web, path="/"):
    with connect(web.port) as s:
        s.sendall(b"GET %s?key=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (path.encode(), web.key))
        return read_answer(s)[0]


def check_requests(web, failures):
    key = web.key
    cases = [
        ("no key", b"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 403),
        ("a wrong key", b"GET /events?key=%s HTTP/1.1\r\n\r\n" % (b"0" * len(key)), 403),
        ("no key, a huge body announced", b"POST /keys?node=0 HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n", 403),
        ("a key list over its limit", b"POST /keys?key=%s&node=0 HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" % key,
         413),
        ("a chunked body", b"POST /keys?key=%s&node=0 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" % key, 501),
        ("headers over their limit", b"GET /?key=%s HTTP/1.1\r\nX-Long: %s\r\n\r\n" % (key, b"a" * 16384), 431),
        ("a malformed request line", b"GARBAGE\r\n\r\n", 400),
        ("a key list without its node", b"POST /keys?key=%s HTTP/1.1\r\nContent-Length: 1\r\n\r\nx" % key, 400),
        ("a path that is not served", b"GET /etc/passwd?key=%s HTTP/1.1\r\n\r\n" % key, 404),
    ]
    for what, request, status in cases:
        with connect(web.port) as s:
            try:
                s.sendall(request)
            except OSError:
                pass  # a long head may be cut off by the answer
            got, answer = read_answer(s)
            if got != status:
                failures.append("%s: %r, not %d" % (what, answer[:80], status))
            elif not ends(s):
                failures.append("%s: the connection stays open after %d" % (what, status))

    # A keyless body far larger than the server's address space: answered
    # at once and never taken, the server serving on.
    with connect(web.port) as s:
        size = 256 << 20
        s.sendall(b"POST /keys?node=0 HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % size)
        sender = threading.Thread(target=send_quietly, args=(s, size), daemon=True)
        sender.start()
        got, answer = read_answer(s)
        if got != 403:
            failures.append("a keyless 256 MB body: %r, not 403" % answer[:80])
        sender.join(PATIENCE)
    if not web.alive() or sysop_answer(web) != 200:
        failures.append("after a keyless 256 MB body the server does not answer (status %r)" % web.process.poll())

    # Two requests kept alive on one connection, then two sent at once.
    with connect(web.port) as s:
        one = b"GET /?key=%s HTTP/1.1\r\nHost: h\r\n\r\n" % key
        keys = b"POST /keys?key=%s&node=0 HTTP/1.1\r\nContent-Length: 3\r\n\r\n\x1b[A" % key
        statuses = []
        s.sendall(one)
        statuses.append(read_answer(s)[0])
        s.sendall(keys)
        statuses.append(read_answer(s)[0])
        s.sendall(one + keys)
        statuses.append(read_answer(s)[0])
        statuses.append(read_answer(s)[0])
        if statuses != [200, 204, 200, 204]:
            failures.append("kept-alive and pipelined requests: %r, not [200, 204, 200, 204]" % statuses)


def send_quietly(s, size):
    block = b"\0" * (1 << 20)
    try:
        for _ in range(size // len(block)):
            s.sendall(block)
    except OSError:
        pass


def check_slow_clients(web, failures):
    slow = []
    for _ in range(64):
        s = connect(web.port)
        s.sendall(b"GET /?key=%s HTTP/1.1\r\n" % web.key)
        slow.append(s)
    stop = threading.Event()

    def trickle():
        while not stop.wait(1):
            for s in slow:
                try:
                    s.send(b"X-Slow: 1\r\n")
                except OSError:
                    pass

    threading.Thread(target=trickle, daemon=True).start()
    try:
        time.sleep(1.5)
        status = sysop_answer(web)
        open_then = sum(still_open(s) for s in slow)
        if status != 200:
            failures.append("the sysop's page beside 64 slow clients: status %r" % status)
        if open_then != len(slow):
            failures.append("the sysop's page was answered only after %d slow clients were closed"
                            % (len(slow) - open_then))
        for s in slow:
            s.settimeout(PATIENCE)
        answered = sum(1 for s in slow if answer_or_reset(s) is not None)
        if answered:
            failures.append("%d slow clients got an answer to a request they never finished" % answered)
    finally:
        stop.set()
        for s in slow:
            s.close()


def check_many_streams(web, failures):
    baseline = web.descriptors()
    streams = []
    try:
        for _ in range(1000):
            s = connect(web.port)
            s.sendall(b"GET /events?key=%s HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n" % web.key)
            streams.append(s)
        unfed = 0
        for s in streams:
            data = b""
            while b"event: node" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            unfed += b"event: node" not in data
        if unfed:
            failures.append("%d of 1000 streams got no node" % unfed)
        if sysop_answer(web) != 200:
            failures.append("the page with 1000 streams open is not answered")
        with connect(web.port) as s:
            s.sendall(b"POST /keys?key=%s&node=0 HTTP/1.1\r\nContent-Length: 1\r\n\r\nx" % web.key)
            if read_answer(s)[0] != 204:
                failures.append("a key list with 1000 streams open is not answered")
    finally:
        for s in streams:
            s.close()
    deadline = time.monotonic() + PATIENCE
    while web.descriptors() > baseline and time.monotonic() < deadline:
        time.sleep(0.1)
    if web.descriptors() > baseline:
        failures.append("1000 closed streams: the server still holds %d descriptors more than before"
                        % (web.descriptors() - baseline))


def address_limit(size):
    """prlimit's words for an address space of `size` bytes; none for a
    sanitized build, whose runtime reserves far more than any such limit."""
    return [] if NO_ADDRESS_LIMIT else ["prlimit", "--as=%d" % size]


def check_start(door, root, failures):
    node = os.path.join(root, "start-node")
    os.makedirs(node, exist_ok=True)

    def attempt(directory, *words, prefix=()):
        env = dict(os.environ, XDG_RUNTIME_DIR=directory)
        return subprocess.run(list(prefix) + [door, "WEB"] + list(words) + [node], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=PATIENCE)

    first = Web(door, root, [node], free_port())
    try:
        second = attempt(root, "--listen", "127.0.0.1:%d" % first.port)
        if second.returncode != 1 or b"in use" not in second.stderr or second.stderr.count(b"\n") != 1:
            failures.append("a second server on the same port: status %d, %r" % (second.returncode, second.stderr))

        to_pipe = attempt(root, "--url", "--listen", "127.0.0.1:%d" % first.port)
        if to_pipe.returncode != 1 or first.key in to_pipe.stdout + to_pipe.stderr:
            failures.append("--url to a pipe: status %d, %r" % (to_pipe.returncode, to_pipe.stdout + to_pipe.stderr))
        master, slave = pty.openpty()
        url = subprocess.run([door, "WEB", "--url", "--listen", "127.0.0.1:%d" % first.port, node],
                             env=dict(os.environ, XDG_RUNTIME_DIR=root), stdin=subprocess.DEVNULL, stdout=slave,
                             stderr=subprocess.PIPE, timeout=PATIENCE)
        os.close(slave)
        shown = b""
        while select.select([master], [], [], 1)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        want = b"http://127.0.0.1:%d/?key=%s" % (first.port, first.key)
        if url.returncode != 0 or want not in shown:
            failures.append("--url to the owner's terminal: status %d, %r" % (url.returncode, shown + url.stderr))
    finally:
        first.stop()

    wide = Web(door, root, [node], free_port(), listen="0.0.0.0:%d" % free_port())
    wide.stop()
    said = b"".join(wide.lines) + wide.process.stderr.read()
    if b"plain HTTP" not in said or b"ssh -L" not in said:
        failures.append("listening on 0.0.0.0 says nothing of plain HTTP and ssh: %r" % said)

    linked = os.path.join(root, "linked")
    os.makedirs(linked, exist_ok=True)
    with open(os.path.join(linked, "elsewhere"), "w") as f:
        f.write("a" * 64)
    os.chmod(os.path.join(linked, "elsewhere"), 0o600)
    os.symlink(os.path.join(linked, "elsewhere"), os.path.join(linked, "vantrell-web.secret"))
    refused = attempt(linked, "--listen", "127.0.0.1:%d" % free_port())
    if refused.returncode != 1 or b"symbolic link" not in refused.stderr:
        failures.append("a symlinked secret: status %d, %r" % (refused.returncode, refused.stderr))

    # Too few descriptors, whichever one runs out first: a one-line reason
    # and status 1, or a server that serves.
    for limit in range(4, 12):
        # A sanitized build's leak check at exit needs descriptors of its own.
        env = dict(os.environ, XDG_RUNTIME_DIR=root, ASAN_OPTIONS="detect_leaks=0")
        starting = subprocess.Popen(["prlimit", "--nofile=%d" % limit, door, "WEB", "--listen",
                                     "127.0.0.1:%d" % free_port(), node], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        said = b""
        deadline = time.monotonic() + PATIENCE
        while b"serving" not in said and starting.poll() is None and time.monotonic() < deadline:
            if select.select([starting.stderr], [], [], 0.2)[0]:
                said += starting.stderr.readline()
        served = b"serving" in said
        starting.kill()
        said += starting.stderr.read()
        status = starting.wait()
        if not served and (status != 1 or said.count(b"\n") != 1):
            failures.append("with %d descriptors: status %d, %r" % (limit, status, said))

    small = Web(door, root, [node], free_port(), prefix=address_limit(250000 * 1024))
    try:
        if sysop_answer(small) != 200 or not small.alive():
            failures.append("in a 250 MB address space the page is not served")
    finally:
        small.stop()


class DoorSocket:
    """A listening vantrell.sock in `directory` that hands each connection
    to `_accepted` on a thread of its own."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "vantrell.sock")
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._accepted, args=(connection,), daemon=True).start()

    def close(self):
        self.listener.close()


class FakeDoor(DoorSocket):
    """A door's console socket: Welcome and a screen holding `text` for each
    console that says Hello; connections kept until drop()."""

    def __init__(self, directory, text):
        self.text = text
        self.connections = []
        super().__init__(directory)

    def _accepted(self, connection):
        self.connections.append(connection)
        self._greet(connection)

    def _greet(self, connection):
        try:
            connection.recv(64)  # the Hello
            chars = self.text.encode("cp437").ljust(2000, b" ")
            screen = chars + b"\x07" * 2000 + bytes([1, 1, 1])
            connection.sendall(b"W" + struct.pack("<H", 2) + struct.pack("<H", 1) + b"S" +
                               struct.pack("<H", len(screen)) + screen)
        except OSError:
            pass

    def drop(self, text):
        self.text = text
        for connection in self.connections:
            connection.close()
        self.connections = []

    def close(self):
        super().close()
        for connection in self.connections:
            connection.close()


def frame(kind, payload=b""):
    return kind + struct.pack("<H", len(payload)) + payload


def screen_payload(text, colour=0x07):
    return text.encode("cp437").ljust(2000, b" ") + bytes([colour]) * 2000 + bytes([1, 1, 1])


class AskingDoor(DoorSocket):
    """A door's console socket in the asking version: keeps each pace it is
    asked for in `paces` and, while the last is not 0, sends a screen every
    2 ms, new each time (`busy`) or the same one again. `older`: a door of
    an older build, which refuses the asking version and sends its screen to
    a console of the first."""

    def __init__(self, directory, text, busy=True, older=False):
        self.text, self.busy, self.older = text, busy, older
        self.colour = 0x07
        self.paces = []
        self.hellos = []
        super().__init__(directory)

    def _send(self, connection, ended):
        shown = 0
        while not ended.is_set():
            if self.paces and self.paces[-1]:
                shown += 1 if self.busy else 0
                try:
                    connection.sendall(frame(b"S", screen_payload("%s-%d" % (self.text, shown), self.colour)))
                except OSError:
                    return
            time.sleep(0.002)

    def _accepted(self, connection):
        ended = threading.Event()
        with connection:
            try:
                self._converse(connection, ended)
            finally:
                ended.set()

    def _converse(self, connection, ended):
        data = b""
        while True:
            try:
                chunk = connection.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            data += chunk
            while len(data) >= 3 and len(data) >= 3 + struct.unpack("<H", data[1:3])[0]:
                size = struct.unpack("<H", data[1:3])[0]
                kind, payload, data = data[0:1], data[3:3 + size], data[3 + size:]
                if kind == b"H":
                    version = struct.unpack("<H", payload[-2:])[0]
                    self.hellos.append(version)
                    if self.older and version != 1:
                        connection.sendall(frame(b"R", b"vantrell: this door speaks console version 1"))
                        return
                    connection.sendall(frame(b"W", struct.pack("<H", version)) +
                                       frame(b"S", screen_payload("%s-0" % self.text)))
                    threading.Thread(target=self._send, args=(connection, ended), daemon=True).start()
                elif kind == b"A":
                    self.paces.append(struct.unpack("<H", payload)[0])


class Page:
    """An open event stream: the latest JSON of each node, and every event
    of each in `history`."""

    def __init__(self, web):
        self.latest = {}
        self.history = {}
        self.lock = threading.Lock()
        self.stream = connect(web.port, timeout=None)
        self.stream.sendall(b"GET /events?key=%s HTTP/1.1\r\n\r\n" % web.key)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        data = b""
        while True:
            try:
                chunk = self.stream.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            data += chunk
            while b"\n\n" in data:
                event, data = data.split(b"\n\n", 1)
                for line in event.split(b"\n"):
                    if line.startswith(b"data: {\"index\":"):
                        index = int(line[len(b"data: {\"index\":"):].split(b",")[0])
                        with self.lock:
                            self.latest[index] = line
                            self.history.setdefault(index, []).append(line)

    def events(self, index):
        with self.lock:
            return list(self.history.get(index, []))

    def close(self):
        self.stream.close()

    def shows(self, index, text):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            with self.lock:
                if text.encode() in self.latest.get(index, b""):
                    return True
            time.sleep(0.05)
        return False


def check_nodes(door, root, failures):
    base = os.path.join(root, "nodes")
    os.makedirs(base)
    names = ["later", "remade", "replaced", "backtoback", "dropped"]
    directories = [os.path.join(base, name) for name in names]
    for directory in directories[1:]:
        os.mkdir(directory)
    web = Web(door, root, directories, free_port())
    page = Page(web)
    doors = []
    try:
        def case(index, what, text, setup):
            setup()
            if not page.shows(index, text):
                failures.append("%s: the page never shows the door's %r" % (what, text))

        later, remade, replaced, backtoback, dropped = directories
        case(0, "a directory made after start", "LATER-DOOR",
             lambda: (os.mkdir(later), doors.append(FakeDoor(later, "LATER-DOOR"))))

        doors.append(FakeDoor(remade, "FIRST-DOOR"))
        page.shows(1, "FIRST-DOOR")
        case(1, "a directory removed and re-made", "REMADE-DOOR",
             lambda: (doors[-1].close(), shutil.rmtree(remade), os.mkdir(remade),
                      doors.append(FakeDoor(remade, "REMADE-DOOR"))))

        def replace():
            os.rename(replaced, replaced + ".old")
            os.mkdir(replaced + ".new")
            os.rename(replaced + ".new", replaced)
            doors.append(FakeDoor(replaced, "NEW-DOOR"))

        case(2, "a directory renamed away and replaced", "NEW-DOOR", replace)

        doors.append(FakeDoor(backtoback, "CALL-ONE"))
        case(3, "the first of two calls", "CALL-ONE", lambda: None)
        # The next call's door takes the socket's name while the first
        # one's connection is still open.
        case(3, "the second of back-to-back calls", "CALL-TWO", lambda: doors.append(FakeDoor(backtoback, "CALL-TWO")))

        door_that_drops = FakeDoor(dropped, "BEFORE-DROP")
        doors.append(door_that_drops)
        case(4, "a door before it drops the connection", "BEFORE-DROP", lambda: None)
        case(4, "a door that dropped the connection", "AFTER-DROP", lambda: door_that_drops.drop("AFTER-DROP"))
    finally:
        for d in doors:
            d.close()
        web.stop()


def check_asking_doors(door, root, failures):
    base = os.path.join(root, "asking")
    directories = [os.path.join(base, name) for name in ("busy", "same", "older")]
    for directory in directories:
        os.makedirs(directory)
    doors = [AskingDoor(directories[0], "BUSY"), AskingDoor(directories[1], "SAME", busy=False),
             AskingDoor(directories[2], "OLDER", older=True)]
    busy, same, older = doors
    web = Web(door, root, directories, free_port())
    page = None
    try:
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and not (busy.hellos and same.hellos and 1 in older.hellos):
            time.sleep(0.05)
        if older.hellos[:2] != [2, 1]:
            failures.append("a door that refuses the asking version was greeted %r, not 2 then 1" % older.hellos)
        time.sleep(1)
        if any(busy.paces + same.paces):
            failures.append("with no page open the doors were asked for screens: %r, %r" % (busy.paces, same.paces))

        page = Page(web)
        for index, text in ((0, "BUSY-"), (1, "SAME-0"), (2, "OLDER-0")):
            if not page.shows(index, text):
                failures.append("the page never shows %r" % text)
        time.sleep(0.5)
        before, same_before = len(page.events(0)), len(page.events(1))
        time.sleep(1)
        busy_events = page.events(0)
        if busy.paces[-1:] != [40]:
            failures.append("with a page open the busy door was asked for %r" % busy.paces)
        # A screen a rest of 40 ms, and a moment's slack.
        if not 2 <= len(busy_events) - before <= 30:
            failures.append("a door with a new screen every 2 ms reached the page as %d screens in 1 s" %
                            (len(busy_events) - before))
        if any(b'"attrs"' in line for line in busy_events[1:]):
            failures.append("screens whose colours did not change were sent with their colours")
        if len(page.events(1)) != same_before:
            failures.append("a door that sent its last screen again added %d events" %
                            (len(page.events(1)) - same_before))
        busy.colour = 0x1e
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and not any(b'"attrs":"1e1e' in line for line in page.events(0)):
            time.sleep(0.05)
        if not any(b'"attrs":"1e1e' in line for line in page.events(0)):
            failures.append("new colours never reached the page")

        page.close()
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and (busy.paces[-1:], same.paces[-1:]) != ([0], [0]):
            time.sleep(0.05)
        if (busy.paces[-1:], same.paces[-1:]) != ([0], [0]):
            failures.append("after the page closed the doors were still asked for %r, %r" % (busy.paces, same.paces))
    finally:
        if page:
            page.close()
        for d in doors:
            d.close()
        web.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--door", required=True)
    parser.add_argument("--no-address-limit", action="store_true")
    args = parser.parse_args()
    global NO_ADDRESS_LIMIT
    NO_ADDRESS_LIMIT = args.no_address_limit
    door = os.path.abspath(args.door)
    raise_own_descriptor_limit()
    root = tempfile.mkdtemp(prefix="vantrell-web-clients-")
    failures = []
    node = os.path.join(root, "node1")
    os.mkdir(node)

    def with_web(check, **options):
        web = Web(door, root, [node], free_port(), **options)
        try:
            check(web, failures)
            if not web.alive():
                failures.append("%s: the server ended, status %r" % (check.__name__, web.process.poll()))
        finally:
            web.stop()

    groups = [
        # A 128 MB address space: a body read whole would end it.
        ("requests", lambda: with_web(check_requests, prefix=address_limit(128 << 20))),
        ("slow clients", lambda: with_web(check_slow_clients)),
        # 1000 streams fit under a soft limit of 1024 only once it is raised.
        ("1000 streams", lambda: with_web(check_many_streams, soft_descriptors=1024)),
        ("start-up", lambda: check_start(door, root, failures)),
        ("nodes", lambda: check_nodes(door, root, failures)),
        ("asking doors", lambda: check_asking_doors(door, root, failures)),
    ]
    try:
        for name, group in groups:
            try:
                group()
            except Exception as error:  # one group's fault must not hide the others'
                failures.append("%s: %r" % (name, error))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print("web_clients: %s" % ("ok" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
