"""What /proc tells about the processes a trial started."""

import os
import re
import subprocess

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def read_file(path):
    """A /proc file, or None once the process is gone."""
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError:
        return None


def cpu_ticks(pid):
    """utime + stime of a process in clock ticks, or None when it is gone."""
    stat = read_file("/proc/%d/stat" % pid)
    if stat is None:
        return None
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def catches_signal(pid, signal_number):
    status = read_file("/proc/%d/status" % pid) or b""
    match = re.search(rb"^SigCgt:\s*([0-9a-f]+)", status, re.M)
    return bool(match) and bool(int(match.group(1), 16) >> (signal_number - 1) & 1)


def _all_processes():
    for name in os.listdir("/proc"):
        if name.isdigit():
            yield int(name)


def parent_of(pid):
    stat = read_file("/proc/%d/stat" % pid)
    if stat is None:
        return None
    return int(stat[stat.rindex(b")") + 2:].split()[1])


def descendants(pid):
    children = {}
    for other in _all_processes():
        parent = parent_of(other)
        if parent is not None:
            children.setdefault(parent, []).append(other)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def leftover_processes(work_directory):
    """Processes this script may have left: its own children, anything whose
    command line names the work directory (pgrep -f), anything running in it."""
    found = set()
    me = os.getpid()
    for pid in _all_processes():
        if parent_of(pid) == me:
            found.add(pid)
        try:
            cwd = os.readlink("/proc/%d/cwd" % pid)
        except OSError:
            continue
        if cwd == work_directory or cwd.startswith(work_directory + os.sep):
            found.add(pid)
    try:
        listed = subprocess.run(["pgrep", "-f", work_directory], capture_output=True, timeout=10)
        found.update(int(pid) for pid in listed.stdout.split())
    except (OSError, subprocess.TimeoutExpired):
        pass
    found.discard(me)
    described = []
    for pid in sorted(found):
        command = read_file("/proc/%d/cmdline" % pid)
        if command is not None:
            described.append("%d (%s)" % (pid, command.replace(b"\0", b" ").decode(errors="replace").strip()))
    return described
