#!/usr/bin/env bash
# Figures for an announcement whose size is in one line or in NUL bytes: a
# headless caller run (COM1=stdio, a DOOR.SYS naming COM1:) fed ENTER, with
# its peak RSS (/usr/bin/time -f %M) and time; then the same run hung up
# part way through the announcement (the caller closes its end, or SIGHUP),
# with the time from the hang-up to the door's end. Run after a build:
#
#   bash bench/long_announcement.sh [MEGABYTES]     (default 40; the sparse file is 2 GB)
#
# The binary is $VANTRELL_BINARY, else build/vantrell.
set -euo pipefail
binary="$(realpath "${VANTRELL_BINARY:-build/vantrell}")"
megabytes="${1:-40}"
node="$(mktemp -d "${TMPDIR:-/tmp}/vantrell-bench-XXXXXX")"
trap 'rm -rf "$node"' EXIT
cd "$node"

{
    printf 'COM1:\r\n2400\r\n8\r\n'
    for n in $(seq 4 52); do
        case $n in 10) printf 'BENCH CALLER\r\n' ;; 19) printf '60\r\n' ;; *) printf '0\r\n' ;; esac
    done
} > DOOR.SYS
printf 'The Bench BBS\r\nSam\r\nSysop\r\n%s/DOOR.SYS\r\nNO\r\n3\r\n' "$node" > van20.cfg
printf 'COM1=stdio\n' > vantrell.ports
{ head -c "$((megabytes * 1000000))" /dev/zero | tr '\0' A; printf '\r\n'; } > long.txt
truncate -s 2G sparse.txt

python3 - "$binary" <<'PY'
import os, signal, subprocess, sys, time
binary = sys.argv[1]
print("| announcement | status | peak RSS KiB | seconds | bytes to the caller |\n| --- | --- | --- | --- | --- |")
for name in ("long.txt", "sparse.txt"):
    if os.path.lexists("vantrell.txt"): os.unlink("vantrell.txt")
    os.symlink(name, "vantrell.txt")
    # ENTER waits in the pipe for the prompt; the pipe stays open (an end of
    # input would be a hang-up).
    door = subprocess.Popen(["/usr/bin/time", "-o", "time.out", "-f", "%M %e", binary, "van20.cfg"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    door.stdin.write(b"\r"); door.stdin.flush()
    sent = 0
    while chunk := os.read(door.stdout.fileno(), 1 << 20):
        sent += len(chunk)
    status = door.wait()
    door.stdin.close()
    rss, seconds = open("time.out").read().split()[-2:]
    print(f"| {name} | {status} | {rss} | {seconds} | {sent} |")
print("\n| announcement | hang-up | after | seconds from hang-up to the end | status |\n| --- | --- | --- | --- | --- |")
for name, wait in (("long.txt", "1 MB sent"), ("sparse.txt", "0.5 s")):
    if os.path.lexists("vantrell.txt"): os.unlink("vantrell.txt")
    os.symlink(name, "vantrell.txt")
    for how in ("caller closes", "SIGHUP"):
        door = subprocess.Popen([binary, "van20.cfg"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        if name == "long.txt":
            got = 0
            while got < 1_000_000:
                chunk = os.read(door.stdout.fileno(), 65536)
                if not chunk: break
                got += len(chunk)
        else:
            time.sleep(0.5)
        start = time.monotonic()
        if how == "SIGHUP":
            door.send_signal(signal.SIGHUP)
        else:
            door.stdin.close(); door.stdout.close()
        try:
            status = door.wait(timeout=60)
        except subprocess.TimeoutExpired:
            door.kill(); status = "killed after 60 s"
        print(f"| {name} | {how} | {wait} | {time.monotonic() - start:.3f} | {status} |")
PY
