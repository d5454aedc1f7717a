#!/usr/bin/env python3
"""How much a page that stopped reading delays a door: the door's time from
its start to its prompt for a caller on a pty, with a LINES-line
announcement, run in turn with no `vantrell WEB` at all and with `vantrell
WEB` watching the node while a page holds its event stream open and never
reads from it (its receive buffer as small as the kernel allows).

    python3 bench/web_stalled_page.py [LINES] [COUNT] [--binary build/vantrell]

Prints the median (min-max) of each and their ratio.
"""
import argparse
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty


def node_with(lines, base):
    node = tempfile.mkdtemp(prefix="node-", dir=base)
    with open(os.path.join(node, "vantrell.txt"), "wb") as f:
        f.write(b"".join(b"Line %07d: the quick brown fox jumps over the lazy sysop's dog.\r\n" % i
                         for i in range(1, lines + 1)))
    door = ["0"] * 52
    door[0], door[1], door[2], door[9], door[18] = "COM1:", "38400", "8", "Bench Caller", "60"
    with open(os.path.join(node, "DOOR.SYS"), "w") as f:
        f.write("\r\n".join(door) + "\r\n")
    with open(os.path.join(node, "van20.cfg"), "w") as f:
        f.write("\r\n".join(["Bench BBS", "Sam", "Sysop", os.path.join(node, "DOOR.SYS"), "NO", "3"]) + "\r\n")
    return node


def door_to_prompt(binary, node):
    """Seconds from the door's start to the prompt's last byte at the caller."""
    master, slave = os.openpty()
    tty.setraw(master)
    with open(os.path.join(node, "vantrell.ports"), "w") as f:
        f.write("COM1=%s\n" % os.ttyname(slave))
    start = time.monotonic()
    door = subprocess.Popen([binary, "van20.cfg"], cwd=node, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    tail = b""
    took = None
    while took is None:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        tail = (tail + os.read(master, 1 << 16))[-64:]
        if b"continue..." in tail:
            took = time.monotonic() - start
    os.write(master, b"\r")
    deadline = time.monotonic() + 10
    while door.poll() is None and time.monotonic() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            try:
                os.read(master, 1 << 16)
            except OSError:
                break
    door.kill()
    door.wait()
    os.close(master)
    os.close(slave)
    return took


def stalled_page(port, key):
    """An event stream asked for and never read."""
    page = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    page.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    page.connect(("127.0.0.1", port))
    page.sendall(b"GET /events?key=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n" % key)
    return page


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lines", nargs="?", type=int, default=1000000)
    parser.add_argument("count", nargs="?", type=int, default=7)
    parser.add_argument("--binary", default=os.environ.get("VANTRELL_BINARY", "build/vantrell"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    base = tempfile.mkdtemp(prefix="vantrell-web-bench-")
    web = None
    try:
        node = node_with(args.lines, base)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        environment = dict(os.environ, XDG_RUNTIME_DIR=base)
        web = subprocess.Popen([binary, "WEB", "--listen", "127.0.0.1:%d" % port, node], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        secret = os.path.join(base, "vantrell-web.secret")
        deadline = time.monotonic() + 10
        while not os.path.exists(secret) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        with open(secret, "rb") as f:
            key = f.read().strip()
        page = stalled_page(port, key)
        alone, watched = [], []
        for _ in range(args.count):
            # Without the bridge: it is stopped, so the node has no console.
            web.send_signal(19)  # SIGSTOP: it cannot attach or read meanwhile
            os.kill(web.pid, 0)
            alone.append(door_to_prompt(binary, node))
            web.send_signal(18)  # SIGCONT
            time.sleep(0.2)
            watched.append(door_to_prompt(binary, node))
        page.close()
    finally:
        if web:
            web.kill()
            web.wait()
        shutil.rmtree(base, ignore_errors=True)

    def spread(values):
        return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))

    print("| %d-line announcement, median (min-max) of %d | start to prompt (s) |" % (args.lines, args.count))
    print("|---|---|")
    print("| door, no page | %s |" % spread(alone))
    print("| door, vantrell WEB attached, its page stalled | %s |" % spread(watched))
    print("| ratio | %.2f |" % (statistics.median(watched) / statistics.median(alone)))


if __name__ == "__main__":
    sys.exit(main())
