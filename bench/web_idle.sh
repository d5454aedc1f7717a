#!/usr/bin/env bash
# CPU time of `vantrell WEB` watching 250 node directories with no door
# running, over 10 s after start-up: it should be 0 ticks, the process asleep
# in poll with no timeout.
#   bench/web_idle.sh [build/vantrell]
set -euo pipefail
door=$(realpath "${1:-build/vantrell}")
root=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$root"' EXIT
for i in $(seq 1 250); do mkdir "$root/node$i"; done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
XDG_RUNTIME_DIR=$root "$door" WEB --listen "127.0.0.1:$port" "$root"/node* 2>/dev/null &
pid=$!
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
echo "vantrell WEB, 250 idle nodes: $((after - before)) ticks of CPU in 10 s ($(getconf CLK_TCK) ticks a second)"
