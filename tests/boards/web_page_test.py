#!/usr/bin/env python3
"""`vantrell WEB` in a real browser: two doors with callers, one page.

Two nodes each run the door headless for a caller on a pty this test holds;
`vantrell WEB` watches both directories (started before the doors, so the
doors' sockets appear through inotify). Chromium, headless and driven by
selenium, opens the page, and:
  - both screens show, cell for cell, the characters and colours of the
    Screen frame the door itself sends a console;
  - "+5 min" on the page gives the selected node five minutes more;
  - F7 from the page opens the chat: what the caller types shows on the
    page, what is typed on the page reaches the caller;
  - a key list holding Alt-D (the sysop's shell) changes nothing;
  - requests without the key are refused.

    web_page_test.py --door build/vantrell [--screenshot docs/images/web-page.png]
Exits 77 (skipped) where chromium or selenium cannot start.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

PATIENCE = 20
PALETTE = ["rgb(0, 0, 0)", "rgb(0, 0, 170)", "rgb(0, 170, 0)", "rgb(0, 170, 170)", "rgb(170, 0, 0)",
           "rgb(170, 0, 170)", "rgb(170, 85, 0)", "rgb(170, 170, 170)", "rgb(85, 85, 85)", "rgb(85, 85, 255)",
           "rgb(85, 255, 85)", "rgb(85, 255, 255)", "rgb(255, 85, 85)", "rgb(255, 85, 255)", "rgb(255, 255, 85)",
           "rgb(255, 255, 255)"]
CALLERS = ["Jane Caller", "Bob Second"]


class Caller:
    """The caller's end of a door's line: a pty master, read all the time so
    the door never waits on it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data

    def text(self):
        with self.lock:
            return bytes(self.received)

    def send(self, data):
        os.write(self.master, data)

    def plain(self):
        """What arrived without its colour sequences (the chat colours each key)."""
        return re.sub(rb"\x1b\[[0-9;]*m", b"", self.text())


def make_node(root, number, caller):
    node = os.path.join(root, "node%d" % number)
    os.mkdir(node)
    lines = ["0"] * 52
    lines[0], lines[1], lines[2], lines[9], lines[18] = "COM1:", "38400", "8", CALLERS[number - 1], "60"
    with open(os.path.join(node, "DOOR.SYS"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(node, "van20.cfg"), "w") as f:
        f.write("\r\n".join(["Test BBS", "Sam", "Sysop", os.path.join(node, "DOOR.SYS"), "NO", "3"]) + "\r\n")
    with open(os.path.join(node, "vantrell.txt"), "wb") as f:
        f.write("Node %d: \x1b[1;33mbright yellow\x1b[0;44;37m white on blue \x1b[0m\u2554\u2550\u2557 box\r\n"
                .encode("utf-8").replace("\u2554\u2550\u2557".encode("utf-8"), b"\xc9\xcd\xbb") % number)
    with open(os.path.join(node, "vantrell.ports"), "w") as f:
        f.write("COM1=%s\nCHARSET=UTF-8\n" % caller.path)
    return node


def door_frame(node):
    """The door's screen as a console receives it: (chars, attrs)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.path.join(node, "vantrell.sock"))
    hello = b"VANTRELL-CONSOLE" + struct.pack("<H", 1)
    s.sendall(b"H" + struct.pack("<H", len(hello)) + hello)
    data = b""
    s.settimeout(5)
    while True:
        while len(data) >= 3:
            kind, size = data[0:1], struct.unpack("<H", data[1:3])[0]
            if len(data) < 3 + size:
                break
            payload, data = data[3:3 + size], data[3 + size:]
            if kind == b"S":
                s.close()
                return payload[:2000], payload[2000:4000]
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("the door closed before a screen")
        data += chunk


def glyph(byte):
    if byte == 0:
        return " "
    if 32 <= byte < 127 or byte >= 128:
        return bytes([byte]).decode("cp437")
    return None  # the PC's symbols for control codes: not checked here


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_browser():
    try:
        from selenium import webdriver
    except ImportError as error:
        return None, "python3-selenium is missing (%s)" % error
    options = webdriver.ChromeOptions()
    for argument in ["--headless", "--window-size=1400,1000", "--disable-gpu", "--disable-dev-shm-usage"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if os.path.exists("/usr/bin/chromium"):
        options.binary_location = "/usr/bin/chromium"
    try:
        service = webdriver.ChromeService(executable_path=shutil.which("chromedriver") or "chromedriver") \
            if hasattr(webdriver, "ChromeService") else None
        driver = webdriver.Chrome(options=options, service=service) if service else webdriver.Chrome(options=options)
    except Exception as error:  # whatever keeps chromium from starting
        return None, "chromium cannot start: %s" % str(error).splitlines()[0]
    return driver, None


CELLS_JS = """
const out = [];
for (const el of document.querySelectorAll('.node')) {
  const rows = [];
  for (const row of el.querySelectorAll('.row')) {
    const cells = [];
    for (const span of row.children) {
      const st = getComputedStyle(span);
      for (const ch of Array.from(span.textContent)) cells.push([ch, span.dataset.a, st.color, st.backgroundColor]);
    }
    rows.push(cells);
  }
  out.push({name: el.querySelector('.name').textContent, idle: el.classList.contains('idle'),
            caller: el.querySelector('.caller').textContent, minutes: el.querySelector('.minutes').textContent,
            rows: rows, text: Array.from(el.querySelectorAll('.row')).map(r => r.textContent).join('\\n')});
}
return out;
"""


def wait(predicate, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--door", required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    door = os.path.abspath(args.door)
    driver, why = start_browser()
    if not driver:
        print("skipped:", why)
        return 77
    root = tempfile.mkdtemp(prefix="vantrell-web-")
    processes = []
    failures = []
    try:
        callers = [Caller(), Caller()]
        nodes = [make_node(root, n + 1, callers[n]) for n in range(2)]
        port = free_port()
        env = dict(os.environ, XDG_RUNTIME_DIR=root)
        web = subprocess.Popen([door, "WEB", "--listen", "127.0.0.1:%d" % port] + nodes, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
        processes.append(web)
        secret_file = os.path.join(root, "vantrell-web.secret")
        wait(lambda: os.path.exists(secret_file) and os.path.getsize(secret_file) > 0, "the secret file")
        if os.stat(secret_file).st_mode & 0o777 != 0o600:
            failures.append("the secret file is not of mode 0600")
        secret = open(secret_file).read().strip()
        base = "http://127.0.0.1:%d" % port
        for path in ["/", "/events", "/?key=" + "0" * len(secret)]:
            try:
                urllib.request.urlopen(base + path, timeout=5)
                failures.append("%s was served without the key" % path)
            except urllib.error.HTTPError as error:
                if error.code != 403:
                    failures.append("%s: status %d, not 403" % (path, error.code))
            except urllib.error.URLError:
                time.sleep(0.5)

        for node in nodes:
            processes.append(subprocess.Popen([door, "van20.cfg"], cwd=node, stdin=subprocess.DEVNULL,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                              start_new_session=True))
        for caller in callers:
            wait(lambda: b"continue..." in caller.text(), "the caller's prompt")

        driver.get(base + "/?key=" + secret)
        def both_shown():
            nodes_seen = driver.execute_script(CELLS_JS)
            return len(nodes_seen) == 2 and all("continue..." in n["text"] for n in nodes_seen) and nodes_seen
        wait(both_shown, "both screens on the page")
        time.sleep(0.5)
        seen = driver.execute_script(CELLS_JS)
        for number, (node, shown) in enumerate(zip(nodes, seen)):
            chars, attrs = door_frame(node)
            if shown["name"] != node:
                failures.append("node %d is named %r" % (number + 1, shown["name"]))
            if shown["caller"] != CALLERS[number]:
                failures.append("node %d shows caller %r" % (number + 1, shown["caller"]))
            wrong = 0
            for row in range(25):
                cells = shown["rows"][row]
                if len(cells) != 80:
                    failures.append("node %d row %d has %d cells" % (number + 1, row + 1, len(cells)))
                    break
                for column in range(80):
                    at = row * 80 + column
                    ch, a, colour, background = cells[column]
                    want = glyph(chars[at])
                    if (want is not None and ch != want) or int(a, 16) != attrs[at] or \
                            colour != PALETTE[attrs[at] & 15] or background != PALETTE[attrs[at] >> 4]:
                        wrong += 1
                        if wrong <= 3:
                            failures.append("node %d row %d column %d: page %r, door %r attr %02x" %
                                            (number + 1, row + 1, column + 1, cells[column], want, attrs[at]))
            if "\u2554\u2550\u2557" not in shown["text"]:
                failures.append("node %d: the box corner glyphs are missing" % (number + 1))

        # Up from the page: five minutes more for the second node only.
        before = [n["minutes"] for n in seen]
        driver.find_element("id", "node1").click()
        driver.find_element("id", "up").click()
        def minutes_changed():
            now = [n["minutes"] for n in driver.execute_script(CELLS_JS)]
            # The door rewrites the field in place; a page may catch it between.
            shown = now[1].split()
            return now[1] != before[1] and shown and shown[0].isdigit() and now
        now = wait(minutes_changed, "the minutes to change")
        if int(now[1].split()[0]) - int(before[1].split()[0]) not in (4, 5):
            failures.append("Up took the minutes from %r to %r" % (before[1], now[1]))
        if now[0] != before[0]:
            failures.append("Up on node 2 changed node 1's minutes too")

        # Alt-D in a key list (with Up after it) never reaches the door: the
        # Up does, and the caller is never told the sysop left for a shell.
        minutes = now[1]
        driver.execute_script("return fetch('/keys?key=' + arguments[0] + '&node=1', "
                              "{method: 'POST', body: '\\x1bd\\x1b[A'}).then(r => r.status)", secret)
        wait(lambda: driver.execute_script(CELLS_JS)[1]["minutes"] != minutes, "the Up after Alt-D")
        time.sleep(1)
        if b"dropped to DOS" in callers[1].text():
            failures.append("Alt-D from the page opened the sysop's shell")

        # Chat both ways on the first node.
        driver.find_element("id", "node0").click()
        driver.find_element("id", "f7").click()
        wait(lambda: "CHAT" in driver.execute_script(CELLS_JS)[0]["text"], "the chat on the page")
        callers[0].send(b"hello from jane")
        wait(lambda: "hello from jane" in driver.execute_script(CELLS_JS)[0]["text"], "the caller's text on the page")
        driver.find_element("tag name", "body").send_keys("hi sysop")
        wait(lambda: b"hi sysop" in callers[0].plain(), "the page's text at the caller")
        if args.screenshot:
            driver.get_screenshot_as_file(os.path.abspath(args.screenshot))
        driver.find_element("id", "f8").click()

        # A door that ends goes idle on the page without a reload.
        processes[1 + 1].send_signal(signal.SIGTERM)
        wait(lambda: driver.execute_script(CELLS_JS)[1]["idle"], "the ended door to go idle")
    except RuntimeError as error:
        failures.append(str(error))
        for number, caller in enumerate(callers):
            print("caller %d received, last bytes: %r" % (number + 1, caller.text()[-300:]))
    finally:
        driver.quit()
        for process in reversed(processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
