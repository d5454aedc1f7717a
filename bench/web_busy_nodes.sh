#!/usr/bin/env bash
# What `vantrell WEB` costs beside busy doors: NODES door runs (default 250),
# each writing a long announcement to a caller line that drains it (a pipe
# read by `cat` into /dev/null), watched by one vantrell WEB, over SECONDS
# (WINDOW, default 30). Measured twice: with a page open (a client that reads the
# event stream as fast as it comes) and with no page. Prints vantrell-web's
# CPU and wake-ups, the doors' CPU, the first against the 1% limit, and what
# the page was sent.
#
#   bash bench/web_busy_nodes.sh [build/vantrell]
#
# vantrell WEB runs on the first CPU, the page (and this script) on the
# second, the doors and their readers on the rest: a page server starved by
# the doors, or a page starved by it, would wake less and seem cheaper than
# it is.
#
# Knobs: NODES, WINDOW, ANNOUNCEMENT_MB (the shared announcement; it must
# outlast the window: a door that reached its prompt early is counted and
# named in the output), CASES ("page none" by default).
set -euo pipefail
door="$(realpath "${1:-${VANTRELL_BINARY:-build/vantrell}}")"
root="$(mktemp -d "${TMPDIR:-/tmp}/vantrell-web-busy-XXXXXX")"
trap 'rm -rf "$root"' EXIT

python3 - "$door" "$root" <<'PY'
import os, signal, socket, subprocess, sys, threading, time

door, root = sys.argv[1], sys.argv[2]
nodes = int(os.environ.get("NODES", "250"))
window = float(os.environ.get("WINDOW", "30"))
megabytes = int(os.environ.get("ANNOUNCEMENT_MB", "6000"))
cases = os.environ.get("CASES", "page none").split()
ticks = os.sysconf("SC_CLK_TCK")
cpus = sorted(os.sched_getaffinity(0))
web_cpus, page_cpus, door_cpus = {cpus[0]}, {cpus[min(1, len(cpus) - 1)]}, set(cpus[2:]) or set(cpus)
os.sched_setaffinity(0, page_cpus)

# Lines of 78 characters that differ line to line, so that every draw of
# the screen shows something new.
announcement = os.path.join(root, "announcement.txt")
block = "".join("Line %07d of a long announcement that keeps the sysop's screen scrolling.\r\n" % i
                for i in range(100000)).encode()
with open(announcement, "wb") as f:
    for _ in range(max(1, megabytes * 1000000 // len(block))):
        f.write(block)

directories = []
for n in range(1, nodes + 1):
    node = os.path.join(root, "node%d" % n)
    os.mkdir(node)
    with open(os.path.join(node, "DOOR.SYS"), "w", newline="") as f:
        f.write("COM1:\r\n2400\r\n8\r\n")
        for field in range(4, 53):
            f.write({10: "BENCH CALLER %d" % n, 19: "60"}.get(field, "0") + "\r\n")
    with open(os.path.join(node, "van20.cfg"), "w", newline="") as f:
        f.write("The Bench BBS\r\nSam\r\nSysop\r\n%s/DOOR.SYS\r\nNO\r\n3\r\n" % node)
    with open(os.path.join(node, "vantrell.ports"), "w") as f:
        f.write("COM1=stdio\n")
    os.symlink(announcement, os.path.join(node, "vantrell.txt"))
    directories.append(node)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def wake_ups(pid):
    """Voluntary and involuntary context switches of every thread: the
    first are its own sleeps, the second other processes taking its CPU."""
    counts = [0, 0]
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches"):
                    counts[0] += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches"):
                    counts[1] += int(line.split()[1])
    return counts


def read_bytes(pid):
    """What the process has read: a door that has read its announcement
    whole waits at its prompt, no longer busy."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
web = subprocess.Popen([door, "WEB", "--listen", "127.0.0.1:%d" % port] + directories,
                       env=dict(os.environ, XDG_RUNTIME_DIR=root), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       preexec_fn=lambda: os.sched_setaffinity(0, web_cpus))
deadline = time.monotonic() + 20
while time.monotonic() < deadline and b"serving" not in web.stderr.readline():
    pass
with open(os.path.join(root, "vantrell-web.secret"), "rb") as f:
    key = f.read().strip()


class Page:
    """An open event stream read as fast as it comes: events and bytes."""

    def __init__(self):
        self.events = 0
        self.bytes = 0
        self.stream = socket.create_connection(("127.0.0.1", port))
        self.stream.sendall(b"GET /events?key=%s HTTP/1.1\r\nHost: bench\r\n\r\n" % key)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = self.stream.recv(1 << 20)
            except OSError:
                return
            if not chunk:
                return
            self.bytes += len(chunk)
            self.events += chunk.count(b"event: node\n")

    def close(self):
        self.stream.close()


def run(case):
    page = Page() if case == "page" else None
    doors, readers = [], []
    for node in directories:
        d = subprocess.Popen([door, "van20.cfg"], cwd=node, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, preexec_fn=lambda: os.sched_setaffinity(0, door_cpus))
        readers.append(subprocess.Popen(["cat"], stdin=d.stdout, stdout=subprocess.DEVNULL,
                                        preexec_fn=lambda: os.sched_setaffinity(0, door_cpus)))
        d.stdout.close()
        doors.append(d)
    time.sleep(3)  # every door started and attached
    web_cpu, web_wakes = cpu_seconds(web.pid), wake_ups(web.pid)
    door_cpu = [cpu_seconds(d.pid) for d in doors]
    events, sent = (page.events, page.bytes) if page else (0, 0)
    time.sleep(window)
    web_cpu = cpu_seconds(web.pid) - web_cpu
    web_wakes = [after - before for after, before in zip(wake_ups(web.pid), web_wakes)]
    busy = sum(1 for d in doors if d.poll() is None and read_bytes(d.pid) < os.path.getsize(announcement))
    door_cpu = sum(cpu_seconds(d.pid) - before for d, before in zip(doors, door_cpu) if d.poll() is None)
    events, sent = (page.events - events, page.bytes - sent) if page else (0, 0)
    for d in doors:
        if d.poll() is None:
            d.send_signal(signal.SIGTERM)
    for d, r in zip(doors, readers):
        d.wait()
        r.wait()
        d.stdin.close()
    if page:
        page.close()
    limit = door_cpu / 100
    label = "a page open" if page else "no page"
    ratio = 100 * web_cpu / door_cpu if door_cpu else 0
    print("| %d busy nodes, %s | %.2f | %d (%d) | %.1f | %.2f%% | %s | %s |" %
          (nodes, label, web_cpu, sum(web_wakes), web_wakes[1], door_cpu, ratio, "yes" if ratio <= 1 else "no",
           "%d events (%.1f a node a second), %.1f MB" % (events, events / nodes / window, sent / 1e6)
           if page else "-"))
    if busy < nodes:
        print("  (only %d of %d doors were still writing at the end: give a larger ANNOUNCEMENT_MB)" % (busy, nodes))


print("vantrell WEB beside %d busy doors, %.0f s (%d CPUs)" % (nodes, window, os.cpu_count()))
print("| case | vantrell-web CPU (s) | its wake-ups (of them involuntary) | doors' CPU (s) | web / doors | <= 1% "
      "| the page got |")
print("| --- | --- | --- | --- | --- | --- | --- |")
try:
    for case in cases:
        run(case)
finally:
    web.send_signal(signal.SIGTERM)
    web.wait()
PY
