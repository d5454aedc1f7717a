#!/usr/bin/env python3
"""CPU seconds the door spends on a paste at its ENTER prompt.

A headless caller run gets MEGABYTES (default 1) of typed bytes and then
ENTER, as fast as it reads them, on two lines: standard input/output on a
socket (DOOR32.SYS comm type 0) and a telnet socket the door inherits
(comm type 2). Prints the door's user+system CPU seconds for each,
the median of COUNT runs (default 3). Run after a build:

    python3 bench/paste_cpu.py [MEGABYTES] [COUNT]

The binary is $VANTRELL_BINARY, else build/vantrell.
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile


def door32(comm_type, handle):
    fields = [str(comm_type), str(handle), "38400", "Bench", "1", "Bench Caller", "bench", "10", "60", "1", "1"]
    return "".join(f + "\r\n" for f in fields)


def one_run(binary, node, telnet, paste):
    ours, theirs = socket.socketpair()
    # The door's end is the descriptor DOOR32.SYS names (telnet), or its stdio.
    with open(os.path.join(node, "door32.sys"), "w") as f:
        f.write(door32(2, theirs.fileno()) if telnet else door32(0, -1))
    if telnet:
        door = subprocess.Popen([binary, "van20.cfg"], cwd=node, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(theirs.fileno(),))
    else:
        door = subprocess.Popen([binary, "van20.cfg"], cwd=node, stdin=theirs, stdout=theirs,
                                stderr=subprocess.DEVNULL)
    theirs.close()
    ours.setblocking(False)
    data = paste + b"\r"
    sent, prompted, tail = 0, False, b""
    while True:
        writing = [ours] if prompted and sent < len(data) else []
        readable, writable, _ = select.select([ours], writing, [], 5)
        if not readable and not writable:
            break
        if readable:
            try:
                got = ours.recv(65536)
            except BlockingIOError:
                got = b"-"
            if not got:
                break
            tail = (tail + got)[-64:]
            prompted = prompted or b"continue..." in tail
        if writable:
            try:
                sent += ours.send(data[sent:sent + 65536])
            except BlockingIOError:
                pass
    ours.close()
    usage = os.wait4(door.pid, 0)[2]
    return usage.ru_utime + usage.ru_stime


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    binary = os.path.realpath(os.environ.get("VANTRELL_BINARY", "build/vantrell"))
    paste = b"x" * int(megabytes * (1 << 20))
    print(f"| line | {megabytes:g} MiB paste at the prompt, door CPU s (median of {count}) |")
    print("|---|---|")
    for name, telnet in (("stdio (socket)", False), ("telnet socket", True)):
        with tempfile.TemporaryDirectory() as node:
            with open(os.path.join(node, "van20.cfg"), "w") as f:
                f.write("Bench BBS\r\nSam\r\nSysop\r\n%s/door32.sys\r\nNO\r\n3\r\n" % node)
            with open(os.path.join(node, "vantrell.txt"), "w") as f:
                f.write("Paste here.\r\n")
            figures = [one_run(binary, node, telnet, paste) for _ in range(count)]
        print(f"| {name} | {statistics.median(figures):.3f} ({min(figures):.3f}-{max(figures):.3f}) |")


if __name__ == "__main__":
    main()
