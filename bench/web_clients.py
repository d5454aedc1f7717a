#!/usr/bin/env python3
"""`vantrell WEB` under hostile and careless clients: its peak memory
(VmHWM) after a keyless 256 MB body, and the time the sysop's page takes to
answer alone, beside 64 slow clients (each sends a header line a second and
never finishes its request) and after 200 event streams were opened and
closed.

    python3 bench/web_clients.py [COUNT] [--binary build/vantrell] [--reference OTHER/vantrell]

Each answer time is the median (min-max) of COUNT requests (default 9), each
on a fresh connection; an answer that does not come in 20 s counts as 20 s.
With --reference the same rows are measured for that build too.
"""
import argparse
import os
import resource
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GIVE_UP = 20.0


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(binary, root):
    node = os.path.join(root, "node1")
    os.makedirs(node, exist_ok=True)
    port = free_port()
    web = subprocess.Popen([binary, "WEB", "--listen", "127.0.0.1:%d" % port, node],
                           env=dict(os.environ, XDG_RUNTIME_DIR=root), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if select.select([web.stderr], [], [], 0.5)[0] and b"serving" in web.stderr.readline():
            break
    with open(os.path.join(root, "vantrell-web.secret"), "rb") as f:
        key = f.read().strip()
    return web, port, key


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def answer_time(port, key):
    start_at = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=GIVE_UP) as s:
            s.sendall(b"GET /?key=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % key)
            data = b""
            while b"</html>" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return GIVE_UP
    return min(GIVE_UP, time.monotonic() - start_at)


def times(port, key, count):
    return [answer_time(port, key) for _ in range(count)]


def keyless_body(port, size):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=GIVE_UP) as s:
            s.sendall(b"POST /keys?node=0 HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % size)
            block = b"\0" * (1 << 20)
            for _ in range(size // len(block)):
                s.sendall(block)
            s.recv(4096)
    except OSError:
        pass


def measure(binary, count):
    root = tempfile.mkdtemp(prefix="vantrell-web-clients-bench-")
    rows = {}
    web = None
    try:
        web, port, key = start(binary, root)
        rows["alone"] = times(port, key, count)

        before = peak_kib(web.pid)
        keyless_body(port, 256 << 20)
        time.sleep(0.2)
        rows["memory"] = (before, peak_kib(web.pid) if web.poll() is None else None)
        if web.poll() is not None:
            web, port, key = start(binary, root)

        slow = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /?key=%s HTTP/1.1\r\n" % key)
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
        time.sleep(0.5)
        rows["slow"] = times(port, key, count)
        stop.set()
        for s in slow:
            s.close()

        streams = []
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /events?key=%s HTTP/1.1\r\n\r\n" % key)
            streams.append(s)
        for s in streams:
            s.settimeout(2)
            try:
                s.recv(65536)
            except OSError:
                pass
            s.close()
        rows["closed"] = times(port, key, count)
    finally:
        if web:
            web.kill()
            web.wait()
        shutil.rmtree(root, ignore_errors=True)
    return rows


def spread(values):
    return "%.4f (%.4f-%.4f)" % (statistics.median(values), min(values), max(values))


def memory(pair):
    before, after = pair
    if after is None:
        return "ended (from %.1f MiB)" % (before / 1024)
    return "%.1f (%.1f before)" % (after / 1024, before / 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", nargs="?", type=int, default=9)
    parser.add_argument("--binary", default=os.environ.get("VANTRELL_BINARY", "build/vantrell"))
    parser.add_argument("--reference", default=os.environ.get("VANTRELL_REFERENCE"))
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    builds = [("this build", os.path.abspath(args.binary))]
    if args.reference:
        builds.append(("reference", os.path.abspath(args.reference)))
    results = [(name, measure(binary, args.count)) for name, binary in builds]
    print("| figure | " + " | ".join(name for name, _ in results) + " |")
    print("|---|" + "---|" * len(results))
    print("| peak memory after a keyless 256 MB body (MiB) | " +
          " | ".join(memory(r["memory"]) for _, r in results) + " |")
    for key, what in [("alone", "the sysop's page alone: answer (s)"),
                      ("slow", "the sysop's page beside 64 slow clients: answer (s)"),
                      ("closed", "the sysop's page after 200 closed event streams: answer (s)")]:
        print("| %s | " % what + " | ".join(spread(r[key]) for _, r in results) + " |")
    print("\nmedian (min-max) of %d answers; one not given in %.0f s counts as %.0f s" % (args.count, GIVE_UP, GIVE_UP))


if __name__ == "__main__":
    sys.exit(main())
