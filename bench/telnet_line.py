#!/usr/bin/env python3
"""A telnet caller's line at the line's speed.

The door gets a real TCP connection on 127.0.0.1 as an inherited descriptor
(DOOR32.SYS comm type 2) and shows a LINES-line announcement (default
100,000 lines of 68 bytes); the caller reads until "continue...", sends ENTER
and reads on until the door has ended. The same reader then reads `cat
vantrell.txt` written into the same kind of socket. Prints, as the median of
COUNT interleaved runs (default 5), the wall time of each (and the door's
up to its prompt, which leaves out the end of the call: the wait for the
caller's acknowledgement of the last bytes), the door's CPU (user+system),
the ratios to cat, and a sha256 of every byte the caller got
from the door (the same in every run, or the line is not deterministic).
Last, a 1 MiB paste at the prompt over the same kind of socket: the door's
CPU for it. Run after a build:

    python3 bench/telnet_line.py [LINES] [COUNT]

The binary is $VANTRELL_BINARY, else build/vantrell.
"""
import hashlib
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def door32(handle):
    fields = ["2", str(handle), "38400", "Bench", "1", "Bench Caller", "bench", "10", "60", "1", "1"]
    return "".join(f + "\r\n" for f in fields)


def tcp_pair():
    with socket.create_server(("127.0.0.1", 0)) as server:
        caller = socket.create_connection(server.getsockname())
        door_end, _ = server.accept()
    return caller, door_end


def read_caller(caller, paste=None):
    """Reads until the far end closes; after "continue..." sends `paste` (if
    any) and ENTER, reading on meanwhile. Returns everything received."""
    caller.setblocking(False)
    received = bytearray()
    data, sent, prompted = None, 0, False
    read_caller.prompted_at = None
    while True:
        writing = [caller] if data is not None and sent < len(data) else []
        readable, writable, _ = select.select([caller], writing, [], 30)
        if not readable and not writable:
            raise RuntimeError("the line stalled")
        if readable:
            try:
                got = caller.recv(1 << 20)
            except BlockingIOError:
                got = None
            if got == b"":
                break
            if got:
                received += got
                if not prompted and b"continue..." in received[-len(got) - 16:]:
                    prompted = True
                    read_caller.prompted_at = time.monotonic()
                    data = (paste or b"") + b"\r"
        if writable:
            try:
                sent += caller.send(data[sent:sent + 65536])
            except BlockingIOError:
                pass
    caller.close()
    return bytes(received)


def run_door(binary, node, paste=None):
    caller, door_end = tcp_pair()
    with open(os.path.join(node, "door32.sys"), "w") as f:
        f.write(door32(door_end.fileno()))
    start = time.monotonic()
    door = subprocess.Popen([binary, "van20.cfg"], cwd=node, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(door_end.fileno(),))
    door_end.close()
    received = read_caller(caller, paste)
    _, status, usage = os.wait4(door.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        raise RuntimeError(f"the door ended with status {status}")
    run_door.to_prompt = read_caller.prompted_at - start
    return wall, usage.ru_utime + usage.ru_stime, received


def run_cat(node):
    caller, door_end = tcp_pair()
    start = time.monotonic()
    cat = subprocess.Popen(["cat", "vantrell.txt"], cwd=node, stdin=subprocess.DEVNULL, stdout=door_end.fileno())
    door_end.close()
    received = read_caller(caller)
    _, _, usage = os.wait4(cat.pid, 0)
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, received


def make_node(node, announcement):
    with open(os.path.join(node, "van20.cfg"), "w") as f:
        f.write("Bench BBS\r\nSam\r\nSysop\r\n%s/door32.sys\r\nNO\r\n3\r\n" % node)
    with open(os.path.join(node, "vantrell.txt"), "wb") as f:
        f.write(announcement)


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    binary = os.path.realpath(os.environ.get("VANTRELL_BINARY", "build/vantrell"))
    announcement = b"".join(b"Line %07d: the quick brown fox jumps over the lazy sysop's dog.\r\n" % n
                            for n in range(1, lines + 1))
    doors, cats, prompts, hashes = [], [], [], set()
    with tempfile.TemporaryDirectory() as node:
        make_node(node, announcement)
        for _ in range(count):
            wall, cpu, received = run_door(binary, node)
            doors.append((wall, cpu))
            prompts.append(run_door.to_prompt)
            hashes.add(hashlib.sha256(received).hexdigest())
            size = len(received)
            wall, cpu, received = run_cat(node)
            if received != announcement:
                raise RuntimeError("cat's bytes did not arrive whole")
            cats.append((wall, cpu))
    door_wall = statistics.median(w for w, _ in doors)
    cat_wall = statistics.median(w for w, _ in cats)
    print(f"| {lines} lines ({len(announcement)} bytes), median of {count} | wall s | CPU s |")
    print("|---|---|---|")
    print(f"| door, telnet socket | {door_wall:.3f} | {statistics.median(c for _, c in doors):.3f} |")
    print(f"| cat, same socket | {cat_wall:.3f} | {statistics.median(c for _, c in cats):.3f} |")
    print(f"| door, to its prompt after the announcement | {statistics.median(prompts):.3f} | |")
    print(f"| ratio door/cat | {door_wall / cat_wall:.2f} | |")
    print(f"| ratio door to its prompt/cat | {statistics.median(prompts) / cat_wall:.2f} | |")
    print(f"\ncaller's bytes: {size}, sha256 {' '.join(sorted(hashes))}")

    with tempfile.TemporaryDirectory() as node:
        make_node(node, b"Paste here.\r\n")
        paste = b"x" * (1 << 20)
        figures = [run_door(binary, node, paste)[1] for _ in range(count)]
    print(f"\n1 MiB paste at the prompt, door CPU s: {statistics.median(figures):.3f} "
          f"({min(figures):.3f}-{max(figures):.3f})")


if __name__ == "__main__":
    main()
