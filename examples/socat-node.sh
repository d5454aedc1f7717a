#!/bin/sh
# One node directory for each telnet connection socat accepts, so callers
# who come at once never share a node (their sysop's screens, consoles and
# files stay apart):
#
#   socat TCP-LISTEN:2323,reuseaddr,fork EXEC:'/usr/share/doc/vantrell/socat-node.sh /bbs/doors/vantrell'
#
# BASE holds vantrell.txt; each call runs in BASE/call.XXXXXX (watch it with
# vantrell CONSOLE BASE/call.XXXXXX) and its vantrell.err and vantrell.why
# lines are added to BASE's when it ends.
base=${1:?usage: socat-node.sh BASE}
door=${VANTRELL:-vantrell}
node=$(mktemp -d "$base/call.XXXXXX") || exit 1
finish() {
    for log in vantrell.err vantrell.why; do
        [ -f "$node/$log" ] && cat "$node/$log" >> "$base/$log"
    done
    rm -rf "$node"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM
cd "$node" || exit 1
ln -s ../vantrell.txt vantrell.txt
printf 'DOOR32=telnet\n' > vantrell.ports
# DOOR32.SYS: a socket the launcher did not hand over, the caller's speed,
# the launcher's name, node 1, the caller's name and alias, level 10, 30 minutes.
printf '2\r\n-1\r\n115200\r\nsocat\r\n1\r\nGuest Caller\r\nGuest\r\n10\r\n30\r\n1\r\n1\r\n' > door32.sys
printf 'Vantrell BBS\r\nSam\r\nSysop\r\n%s/door32.sys\r\nNO\r\n3\r\n' "$node" > van20.cfg
"$door" van20.cfg
