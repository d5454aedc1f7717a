#!/usr/bin/env python3
"""CPU seconds the door spends on a paste at its ENTER prompt.

A headless caller run gets MEGABYTES (default 1) of typed bytes and then
ENTER, as fast as it reads them, on four lines: standard input/output on a
socket (DOOR32.SYS comm type 0), a telnet socket the door inherits (comm
type 2), a pty as standard input/output (comm type 0) and a pty the door
opens as a device (DOOR.SYS COM1: and COM1=/dev/pts/N in vantrell.ports).
Prints the door's user+system CPU seconds for each, the median of COUNT runs
(default 3). Run after a build:

    python3 bench/paste_cpu.py [MEGABYTES] [COUNT]

The binary is $VANTRELL_BINARY, else build/vantrell.
"""
import os
import pty
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import tty


def door32(comm_type, handle):
    fields = [str(comm_type), str(handle), "38400", "Bench", "1", "Bench Caller", "bench", "10", "60", "1", "1"]
    return "".join(f + "\r\n" for f in fields)


def door_sys():
    fields = ["COM1:", "38400", "8"] + ["Bench Caller" if n == 10 else "60" if n == 19 else "0" for n in range(4, 53)]
    return "".join(f + "\r\n" for f in fields)


def start_door(binary, node, line):
    """The door on `line`; returns it and our end of the line (a descriptor)."""
    drop = "door32.sys"
    if line in ("stdio", "telnet"):
        ours, theirs = socket.socketpair()
        ours.setblocking(False)
        ours_fd, theirs_fd = ours.detach(), theirs.detach()
    else:
        ours_fd, theirs_fd = pty.openpty()
        tty.setraw(theirs_fd)
        os.set_blocking(ours_fd, False)
    if line == "pty device":
        drop = "DOOR.SYS"
        with open(os.path.join(node, "vantrell.ports"), "w") as f:
            f.write("COM1=%s\n" % os.ttyname(theirs_fd))
    with open(os.path.join(node, "van20.cfg"), "w") as f:
        f.write("Bench BBS\r\nSam\r\nSysop\r\n%s/%s\r\nNO\r\n3\r\n" % (node, drop))
    with open(os.path.join(node, drop), "w") as f:
        f.write(door_sys() if line == "pty device" else door32(2, theirs_fd) if line == "telnet" else door32(0, -1))
    stdio = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL}
    if line in ("stdio", "pty"):
        stdio = {"stdin": theirs_fd, "stdout": theirs_fd}
    door = subprocess.Popen([binary, "van20.cfg"], cwd=node, stderr=subprocess.DEVNULL, start_new_session=True,
                            pass_fds=(theirs_fd,) if line == "telnet" else (), **stdio)
    if line == "pty device":
        return door, ours_fd, theirs_fd  # the device stays open until the door has it
    os.close(theirs_fd)
    return door, ours_fd, None


def one_run(binary, node, line, paste):
    door, ours, held = start_door(binary, node, line)
    data = paste + b"\r"
    sent, prompted, tail = 0, False, b""
    while True:
        writing = [ours] if prompted and sent < len(data) else []
        readable, writable, _ = select.select([ours], writing, [], 5)
        if not readable and not writable:
            break
        if readable:
            try:
                got = os.read(ours, 65536)
            except BlockingIOError:
                got = b"-"
            except OSError:  # a pty whose other end has closed
                got = b""
            if not got:
                break
            tail = (tail + got)[-64:]
            prompted = prompted or b"continue..." in tail
        if writable:
            try:
                sent += os.write(ours, data[sent:sent + 65536])
            except BlockingIOError:
                pass
    usage = os.wait4(door.pid, 0)[2]
    os.close(ours)
    if held is not None:
        os.close(held)
    return usage.ru_utime + usage.ru_stime


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    binary = os.path.realpath(os.environ.get("VANTRELL_BINARY", "build/vantrell"))
    paste = b"x" * int(megabytes * (1 << 20))
    print(f"| line | {megabytes:g} MiB paste at the prompt, door CPU s (median of {count}) |")
    print("|---|---|")
    for name, line in (("stdio (socket)", "stdio"), ("telnet socket", "telnet"), ("pty as stdio", "pty"),
                       ("pty device", "pty device")):
        with tempfile.TemporaryDirectory() as node:
            with open(os.path.join(node, "vantrell.txt"), "w") as f:
                f.write("Paste here.\r\n")
            figures = [one_run(binary, node, line, paste) for _ in range(count)]
        print(f"| {name} | {statistics.median(figures):.3f} ({min(figures):.3f}-{max(figures):.3f}) |")


if __name__ == "__main__":
    main()
