#!/usr/bin/env python3
"""Peak memory of a door whose telnet caller floods it with negotiation.

The caller (a socket the door inherits, DOOR32.SYS comm type 2) sends
`IAC DO TTYPE` as fast as the door takes it for SECONDS (default 5) and reads
nothing, then hangs up. Prints how much the caller got in, the door's peak
RSS (VmHWM) and how long the door took to end after the hang-up. Run
after a build:

    python3 bench/negotiation_flood.py [SECONDS]

The binary is $VANTRELL_BINARY, else build/vantrell.
"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import time

ASK = b"\xff\xfd\x18"  # IAC DO TTYPE


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    binary = os.path.realpath(os.environ.get("VANTRELL_BINARY", "build/vantrell"))
    with tempfile.TemporaryDirectory() as node:
        ours, theirs = socket.socketpair()
        fields = ["2", str(theirs.fileno()), "38400", "Bench", "1", "Bench Caller", "bench", "10", "60", "1", "1"]
        with open(os.path.join(node, "door32.sys"), "w") as f:
            f.write("".join(field + "\r\n" for field in fields))
        with open(os.path.join(node, "van20.cfg"), "w") as f:
            f.write("Bench BBS\r\nSam\r\nSysop\r\n%s/door32.sys\r\nNO\r\n3\r\n" % node)
        with open(os.path.join(node, "vantrell.txt"), "w") as f:
            f.write("Flood here.\r\n")
        door = subprocess.Popen([binary, "van20.cfg"], cwd=node, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(theirs.fileno(),))
        theirs.close()
        ours.setblocking(False)
        flood = ASK * 4096
        sent = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            _, writable, _ = select.select([], [ours], [], 0.1)
            if writable:
                try:
                    sent += ours.send(flood)
                except BlockingIOError:
                    pass
        # The high-water mark of the door's own memory: a child's ru_maxrss
        # would count the forking interpreter's pages from before the exec.
        with open("/proc/%d/status" % door.pid) as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        hung_up = time.monotonic()
        ours.close()
        door.wait()
        ended = time.monotonic() - hung_up
    print("| caller floods IAC DO TTYPE for %g s, reading nothing | figure |" % seconds)
    print("|---|---|")
    print("| bytes the door took in | %d |" % sent)
    print("| door's peak RSS | %.1f MiB |" % (peak / 1024))
    print("| door's end after the hang-up | %.3f s |" % ended)


if __name__ == "__main__":
    main()
