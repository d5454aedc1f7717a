#!/usr/bin/env python3
"""The installed systemd units verify, and the socket unit's service serves
telnet callers when its command runs as the socket unit says: one connection
per run on standard input and output, each call in a node directory of its
own that goes when the call ends, its logs kept in the base directory.

Usage: units_check.py --build BUILD_DIR
"""
import argparse
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
PATIENCE = 60.0
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)
        print("FAILED:", what)


def unit_settings(path):
    """Each key's values, in order, as systemd reads them (no continuation
    lines are used by these units)."""
    settings = {}
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line[0] in "#;[":
            continue
        key, _, value = line.partition("=")
        settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def check_verify(units):
    if not shutil.which("systemd-analyze"):
        print("systemd-analyze is not installed: the units are not verified")
        return
    verified = subprocess.run(["systemd-analyze", "verify", "--man=no", *map(str, units)], capture_output=True,
                              timeout=120)
    # Lines about other units of the machine are not the package's.
    ours = [line for line in verified.stderr.decode().splitlines() if "vantrell" in line]
    check(verified.returncode == 0 and not ours,
          "systemd-analyze verify ended with %d: %r" % (verified.returncode, verified.stderr.decode()))


class Caller:
    """A telnet caller that refuses every option the door offers, as a
    plain client would, and collects what the door shows."""

    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.received = bytearray()
        self.closed = False

    def read_until(self, wanted):
        deadline = time.monotonic() + PATIENCE
        while wanted not in self.received and not self.closed and time.monotonic() < deadline:
            self.connection.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                chunk = self.connection.recv(65536)
            except ConnectionResetError:
                # The door ended before the answers to its offers came.
                chunk = b""
            except OSError:
                break
            if not chunk:
                self.closed = True
            self.take(chunk)
        return wanted in self.received

    def take(self, chunk):
        at = 0
        while at < len(chunk):
            byte = chunk[at]
            if byte == IAC and at + 1 < len(chunk):
                verb = chunk[at + 1]
                if verb in (DO, DONT, WILL, WONT) and at + 2 < len(chunk):
                    option = chunk[at + 2]
                    answer = {DO: WONT, WILL: DONT}.get(verb)
                    if answer:
                        try:
                            self.connection.sendall(bytes([IAC, answer, option]))
                        except OSError:
                            pass
                    at += 3
                    continue
                if verb == SB:
                    end = chunk.find(bytes([IAC, SE]), at)
                    at = len(chunk) if end < 0 else end + 2
                    continue
                if verb == IAC:
                    self.received.append(IAC)
                at += 2
                continue
            self.received.append(byte)
            at += 1

    def send(self, data):
        self.connection.sendall(data)

    def wait_closed(self):
        self.read_until(b"\0never sent\0")
        return self.closed

    def close(self):
        self.connection.close()


def calls_in(base):
    return sorted(p.name for p in base.iterdir() if p.name.startswith("call."))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition):
    deadline = time.monotonic() + PATIENCE
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


def serve(socket_unit, service, state, sample):
    """systemd-socket-activate listening as the socket unit says, running
    the service's command with its environment; the port is a free one."""
    listening = unit_settings(socket_unit)
    settings = unit_settings(service)
    check(listening.get("Accept") == ["yes"], "the socket unit does not accept each connection: %r" % listening)
    check(listening.get("ListenStream"), "the socket unit listens on no stream")
    check(settings.get("StandardInput") == ["socket"] and settings.get("StandardOutput") == ["socket"],
          "the service does not take the connection on standard input and output")
    (state / "vantrell").mkdir(parents=True)
    if sample:
        shutil.copy(sample, state / "vantrell/vantrell.txt")
    # %S is the state directory, which StateDirectory= gives the service.
    command = [word.replace("%S", str(state)) for word in shlex.split(settings["ExecStart"][0])]
    environment = []
    for assignment in settings.get("Environment", []):
        environment += ["-E", assignment]
    port = free_port()
    # Its messages and the calls' standard error, in a file no call waits on.
    log = state / "activate.log"
    with open(log, "wb") as written:
        server = subprocess.Popen(["systemd-socket-activate", "--inetd", "-a", "-l", "127.0.0.1:%d" % port,
                                   *environment, *command], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=written, start_new_session=True)
    # It says so once it listens; a probe connection would be a call.
    check(wait_for(lambda: "Listening on" in read(log)), "systemd-socket-activate said %r" % read(log))
    return server, port


def case_one_caller(port, base, prefix):
    caller = Caller(port)
    check(caller.read_until(b"] to continue..."), "no prompt: %r" % bytes(caller.received[-300:]))
    check(b"This is the sysop's announcement." in caller.received, "the caller did not get the announcement")
    check(len(calls_in(base)) == 1, "the call runs in %r" % calls_in(base))
    caller.send(b"\r")
    check(caller.read_until(b"Meeoow"), "no closing banner after ENTER")
    check(caller.wait_closed(), "the connection stayed open after the call")
    caller.close()
    check(wait_for(lambda: not calls_in(base)), "the call's directory was left: %r" % calls_in(base))
    check(not (base / "vantrell.err").exists(), "a served call logged an error: %r" % read(base / "vantrell.err"))


def case_two_callers_at_once(port, base, prefix):
    callers = [Caller(port), Caller(port)]
    for caller in callers:
        check(caller.read_until(b"] to continue..."), "a caller of two got no prompt")
    check(len(calls_in(base)) == 2, "two callers at once run in %r" % calls_in(base))
    for caller in callers:
        caller.send(b"\r")
        check(caller.read_until(b"Meeoow"), "a caller of two got no closing banner")
        caller.close()
    check(wait_for(lambda: not calls_in(base)), "the calls' directories were left: %r" % calls_in(base))


def case_failing_call_keeps_its_log(port, base, prefix):
    # No announcement in the base directory: each call fails, and its lines
    # outlive its directory.
    for _ in range(2):
        caller = Caller(port)
        check(caller.wait_closed(), "a failing call kept the connection open")
        caller.close()
        check(wait_for(lambda: not calls_in(base)), "a failed call's directory was left: %r" % calls_in(base))
    logged = read(base / "vantrell.err").splitlines()
    check(len(logged) == 2 and all(re.match(r"Vantrell Door ERROR 53 at line 0 on ", line) for line in logged),
          "the base's vantrell.err holds %r" % logged)
    check(read(base / "vantrell.why").count("vantrell.txt") == 2, "vantrell.why: %r" % read(base / "vantrell.why"))


def case_rotated_logs_start_anew(port, base, prefix):
    # The installed logrotate file, pointed at this base directory, renames
    # both logs; the next failing call starts new ones beside them.
    case_failing_call_keeps_its_log(port, base, prefix)
    if not shutil.which("logrotate"):
        print("logrotate is not installed: the logs are not rotated")
        return
    config = base.parent / "logrotate.conf"
    config.write_text((prefix / "etc/logrotate.d/vantrell").read_text().replace("/var/lib/vantrell/", str(base) + "/"))
    rotated = subprocess.run(["logrotate", "-f", "-s", str(base.parent / "logrotate.state"), str(config)],
                             capture_output=True, timeout=60)
    check(rotated.returncode == 0, "logrotate ended with %d: %r" % (rotated.returncode, rotated.stderr))
    check(len(read(base / "vantrell.err.1").splitlines()) == 2, "vantrell.err.1 holds %r" % read(base / "vantrell.err.1"))
    check(read(base / "vantrell.why.1").count("vantrell.txt") == 2, "vantrell.why was not rotated")
    check(not (base / "vantrell.err").exists(), "vantrell.err is still there after the rotation")
    caller = Caller(port)
    check(caller.wait_closed(), "a failing call after the rotation kept the connection open")
    caller.close()
    check(wait_for(lambda: len(read(base / "vantrell.err").splitlines()) == 1),
          "after the rotation vantrell.err holds %r" % read(base / "vantrell.err"))


def read(path):
    return path.read_text(errors="replace") if path.exists() else ""


CASES = [
    # (name, announcement in the base directory, case)
    ("one caller is served and the call's directory goes", True, case_one_caller),
    ("two callers at once each get a directory of their own", True, case_two_callers_at_once),
    ("a failing call's lines are kept in the base directory", False, case_failing_call_keeps_its_log),
    ("rotated logs are started anew by the next call", False, case_rotated_logs_start_anew),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    args = parser.parse_args()
    if not shutil.which("systemd-analyze") and not shutil.which("systemd-socket-activate"):
        print("systemd-analyze and systemd-socket-activate are not installed (scripts/install-deps.sh)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vantrell-units-") as scratch_name:
        scratch = Path(scratch_name)
        prefix = scratch / "prefix"
        installed = subprocess.run(["cmake", "--install", str(args.build), "--prefix", str(prefix)],
                                   capture_output=True, timeout=300)
        check(installed.returncode == 0, "cmake --install failed: %r" % installed.stderr)
        system = prefix / "lib/systemd/system"
        units = [system / name for name in ("vantrell.socket", "vantrell@.service", "vantrell-web@.service")]
        check_verify(units)
        if not shutil.which("systemd-socket-activate"):
            print("systemd-socket-activate is not installed: no caller is served")
        else:
            sample = prefix / "share/doc/vantrell/vantrell.txt"
            for number, (name, announced, case) in enumerate(CASES):
                print("case:", name)
                state = scratch / ("state-%d" % number)
                server, port = serve(units[0], units[1], state, sample if announced else None)
                try:
                    case(port, state / "vantrell", prefix)
                finally:
                    os.killpg(server.pid, 15)
                    server.wait(timeout=PATIENCE)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
