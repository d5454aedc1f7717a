#!/usr/bin/env python3
"""The built door run into each error a node can meet: vantrell.err gets the
number, and the error's line in vantrell.why names its cause and remedy in
words a sysop can act on.

Usage: cause_log_test.py --door PATH_TO_VANTRELL --examples EXAMPLES_DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PATIENCE = 30.0

# What each case changes in a working node (the samples, its COM1 on the
# door's standard input and output), the number it must log, and words its
# cause-log line must hold.
CASES = [
    ("an empty line 4 in van20.cfg", {"cfg_line4": ""}, 52, ["line 4 names no caller-information file", "SETUP"]),
    ("no caller's line on standard input", {"ports": "", "stdin": "null"}, 52, ["vantrell.ports"]),
    ("the drop file missing", {"remove": "DOOR.SYS"}, 53, ["DOOR.SYS", "node directory", "line 4"]),
    ("the announcement missing", {"remove": "vantrell.txt"}, 53, ["vantrell.txt", "node directory"]),
    ("a van20.cfg of five lines", {"cfg_lines": 5}, 62, ["six lines", "SETUP"]),
    ("a port the door does not know", {"drop_line1": "COM5:"}, 64, ["COM5", "correct it"]),
    ("a device that is not there", {"ports": "COM1=/dev/ttyUSB97\n"}, 68, ["/dev/ttyUSB97", "vantrell.ports"]),
    ("a directory in the place of the announcement", {"dir": "vantrell.txt"}, 75, ["vantrell.txt", "regular file"]),
    ("line 4 naming a missing directory", {"cfg_line4": "nowhere/DOOR.SYS"}, 76, ["nowhere", "create it"]),
    ("a drop file the door's user may not read", {"unreadable": "DOOR.SYS", "as_nobody": True}, 70,
     ["DOOR.SYS", "give that user access"]),
    ("a caller's line that takes no bytes", {"stdout": "/dev/full"}, 61, ["free space"]),
    ("too few descriptors", {"nofile": 6}, 67, ["ulimit -n"]),
]

failures = []


def check(holds, what):
    if not holds:
        failures.append(what)
        print("FAILED:", what)


def make_node(examples, node, change):
    node.mkdir()
    for name in ("van20.cfg", "DOOR.SYS", "vantrell.txt"):
        shutil.copy(examples / name, node / name)
    (node / "vantrell.ports").write_text(change.get("ports", "COM1=stdio\n"))
    lines = (node / "van20.cfg").read_bytes().split(b"\r\n")[:6]
    if "cfg_line4" in change:
        lines[3] = change["cfg_line4"].encode()
    lines = lines[:change.get("cfg_lines", 6)]
    (node / "van20.cfg").write_bytes(b"\r\n".join(lines) + b"\r\n")
    if "drop_line1" in change:
        drop = (node / "DOOR.SYS").read_bytes().split(b"\r\n")
        drop[0] = change["drop_line1"].encode()
        (node / "DOOR.SYS").write_bytes(b"\r\n".join(drop))
    if "remove" in change:
        (node / change["remove"]).unlink()
    if "dir" in change:
        (node / change["dir"]).unlink()
        (node / change["dir"]).mkdir()
    if "unreadable" in change:
        (node / change["unreadable"]).chmod(0o600)
    for name in ("van20.cfg", "vantrell.ports"):
        (node / name).chmod(0o644)


def run_door(door, node, change):
    command = [str(door), "van20.cfg"]
    if change.get("nofile"):
        command = ["prlimit", "--nofile=%d" % change["nofile"]] + command
    if change.get("as_nobody"):
        if os.geteuid() != 0:
            return None
        # The node directory is nobody's; the files stay root's.
        shutil.chown(node, "nobody")
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    # The caller's side stays open, so the run ends by its error and never by
    # a lost carrier; what the caller is sent goes to a file.
    stdin = subprocess.DEVNULL if change.get("stdin") == "null" else subprocess.PIPE
    with open(change.get("stdout", node.parent / (node.name + ".sent")), "wb") as stdout:
        door_process = subprocess.Popen(command, cwd=node, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        try:
            door_process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            door_process.kill()
            door_process.wait()
            return "timed out"
        finally:
            if door_process.stdin:
                door_process.stdin.close()
    return door_process.returncode


def shell_case(door, examples, scratch):
    """Alt-D on a sysop's terminal (a tmux pane's job-control shell) with a
    COMSPEC that names no program: error 5, and the line names the shell."""
    if not shutil.which("tmux"):
        print("tmux is not installed: the shell case is not run")
        return
    node = scratch / "shell"
    node.mkdir()
    shutil.copy(examples / "vantrell.txt", node / "vantrell.txt")
    socket = str(scratch / "tmux.sock")
    tmux = ["tmux", "-S", socket, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-c", str(node), "sh"], check=True,
                   env=dict(os.environ, TERM="xterm-256color"))
    try:
        subprocess.run(tmux + ["send-keys", "COMSPEC=/nonexistent/shell %s LOCAL" % door, "Enter"], check=True)
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and "ENTER" not in subprocess.run(
                tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout:
            time.sleep(0.1)
        subprocess.run(tmux + ["send-keys", "M-d"], check=True)
        why = node / "vantrell.why"
        while time.monotonic() < deadline and not (why.exists() and why.read_bytes().endswith(b"\n")):
            time.sleep(0.1)
        line = why.read_text(errors="replace") if why.exists() else ""
        check("error 5 (" in line and "/nonexistent/shell cannot be started" in line and "COMSPEC" in line,
              "the shell that cannot start: vantrell.why holds %r" % line)
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--door", required=True, type=Path)
    parser.add_argument("--examples", required=True, type=Path)
    # A sanitizer's runtime wants descriptors of its own, so a limit that
    # starves the door starves it first.
    parser.add_argument("--sanitized", action="store_true")
    args = parser.parse_args()
    door = args.door.resolve()
    with tempfile.TemporaryDirectory(prefix="vantrell-causes-") as scratch_name:
        scratch = Path(scratch_name)
        scratch.chmod(0o755)
        for number, (what, change, expected, words) in enumerate(CASES):
            if args.sanitized and change.get("nofile"):
                print("a sanitizer build: %s is not run" % what)
                continue
            node = scratch / ("node%d" % number)
            make_node(args.examples, node, change)
            status = run_door(door, node, change)
            if status is None:
                print("not root: %s is not run" % what)
                continue
            check(status == 0, "%s: the door ended with %s" % (what, status))
            err = (node / "vantrell.err").read_text() if (node / "vantrell.err").exists() else ""
            check("ERROR %d at line" % expected in err, "%s: vantrell.err holds %r" % (what, err))
            why = (node / "vantrell.why").read_text(errors="replace") if (node / "vantrell.why").exists() else ""
            line = next((l for l in why.splitlines() if "error %d (" % expected in l), "")
            missing = [w for w in words if w not in line]
            check(line and not missing, "%s: vantrell.why's line %r lacks %r" % (what, line or why, missing))
        shell_case(door, args.examples, scratch)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
