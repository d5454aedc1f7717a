#!/usr/bin/env bash
# Measures the built door against the floor of each figure (cat or dd of the
# same bytes to the same kind of line, an echo relay, /bin/true), run
# interleaved in one process, on every kind of caller's line a board hands
# the door (a pty, stdio pipes, a telnet socket, a raw socket), and prints a
# markdown table with the machine it ran on. Run from the repository root:
#
#   bash bench/run_benchmarks.sh [COUNT]      COUNT repetitions of each run (default 9)
#   bash bench/run_benchmarks.sh --quick      3 repetitions, smaller sizes, shorter windows
#
# The binary is $VANTRELL_BINARY, else the Release build the README makes,
# configured and built here in $BENCH_RELEASE_DIR (default build-release). With
# VANTRELL_REFERENCE=/path/to/another/vantrell the caller runs are made with
# that build too and each hash row says whether the caller got the same bytes.
# Other knobs (quick values in brackets):
#   KINDS ("pty stdio telnet raw")          the caller's lines measured
#   SIZES ("100000 1000000 10000000" [10000 100000])  announcement lines per caller run
#                                           (the 10M-line runs are repeated as the slow ones are)
#   EXTRA_SIZES ("100000 1000000" [10000])  sizes for the pty runs with a tmux pane or
#                                           a console, and CHARSET=UTF-8 on a pty and pipes
#   SOCKET_EXTRA_SIZES ("1000000 10000000" [10000])  CHARSET=UTF-8 and a tmux pane on sockets
#   LOCAL_SIZES ("100000 1000000" [100000]) sizes of the local runs
#   INSTRUCTION_LINES (100000 [10000]; 0 skips)  the larger run counted by perf or callgrind
#   PASTE_BYTES (1048576), SPARSE_MEGABYTES (1024), SLOW_LINES (2000)
#   INTERRUPT_LINES (1000000 [100000])     the announcement SIGTERM and F10 cut short
#   IDLE_NODES ("250 1000"), IDLE_SECONDS (10 [2]), ECHO_PER_ROUND (100)
#   CROWD_CALLERS (1000 [100]), CROWD_LINES (100000 [10000]), CROWD_REPS (3 [1]),
#   CROWD_IDLE_ECHO (2000) samples of echo before the crowd starts
#   STARTUP_SAMPLES (20, or COUNT when larger), BENCH_BUILD_DIR (where the helper is compiled)
#   WEB_BUSY (1; 0 skips bench/web_busy_nodes.sh, whose own knobs are NODES, WINDOW, ...)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
quick=0
if [[ "${1:-}" == "--quick" ]]; then
    quick=1
    count=3
else
    count="${1:-9}"
fi
if [[ ! "$count" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash bench/run_benchmarks.sh [COUNT | --quick]   (COUNT: a positive whole number)" >&2
    exit 2
fi
pick() { if ((quick)); then echo "$2"; else echo "$1"; fi; }
root="$(cd "$here/.." && pwd)"
if [[ -n "${VANTRELL_BINARY:-}" ]]; then
    binary="$VANTRELL_BINARY"
else
    # What a sysop runs: the README's Release build.
    release_dir="${BENCH_RELEASE_DIR:-$root/build-release}"
    echo "Building the Release build in $release_dir..." >&2
    cmake -S "$root" -B "$release_dir" -DCMAKE_BUILD_TYPE=Release -DVANTRELL_TESTS=OFF >/dev/null
    cmake --build "$release_dir" -j"$(nproc)" --target vantrell >/dev/null
    binary="$release_dir/vantrell"
fi
reference="${VANTRELL_REFERENCE:-}"
kinds="${KINDS:-pty stdio telnet raw}"
sizes="${SIZES:-$(pick "100000 1000000 10000000" "10000 100000")}"
extra_sizes="${EXTRA_SIZES:-$(pick "100000 1000000" "10000")}"
socket_extra_sizes="${SOCKET_EXTRA_SIZES:-$(pick "1000000 10000000" "10000")}"
local_sizes="${LOCAL_SIZES:-$(pick "100000 1000000" "100000")}"
instruction_lines="${INSTRUCTION_LINES:-$(pick 100000 10000)}"
paste_bytes="${PASTE_BYTES:-1048576}"
sparse_megabytes="${SPARSE_MEGABYTES:-1024}"
slow_lines="${SLOW_LINES:-2000}"
interrupt_lines="${INTERRUPT_LINES:-$(pick 1000000 100000)}"
idle_nodes="${IDLE_NODES:-250 1000}"
idle_seconds="${IDLE_SECONDS:-$(pick 10 2)}"
echo_per_round="${ECHO_PER_ROUND:-100}"
crowd_callers="${CROWD_CALLERS:-$(pick 1000 100)}"
crowd_lines="${CROWD_LINES:-$(pick 100000 10000)}"
crowd_reps="${CROWD_REPS:-$(pick 3 1)}"
crowd_idle_echo="${CROWD_IDLE_ECHO:-2000}"
startup_samples="${STARTUP_SAMPLES:-$((count > 20 ? count : 20))}"
build_dir="${BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vantrell-bench-build}"
# The runs that take seconds each are repeated fewer times.
few=$((count < 5 ? count : 5))

absolute() {
    if [[ ! -x "$1" ]]; then
        echo "run_benchmarks: no door binary at '$1'; build first or set $2" >&2
        exit 2
    fi
    echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
binary="$(absolute "$binary" VANTRELL_BINARY)"
if [[ -n "$reference" ]]; then
    reference="$(absolute "$reference" VANTRELL_REFERENCE)"
    export VANTRELL_REFERENCE="$reference"
fi
largest=0
for lines in $sizes; do ((lines > largest)) && largest=$lines; done

mkdir -p "$build_dir"
helper="$build_dir/door_bench"
if [[ ! -x "$helper" || "$here/door_bench.cpp" -nt "$helper" ]]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic -Wold-style-cast -Werror \
        -pthread -o "$helper" "$here/door_bench.cpp"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrell-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

rows="$work/rows.tsv"
: > "$rows"
run() {
    # One benchmark; a failing one is reported in the table, the rest go on.
    # Each gets a fresh directory, so a large announcement is gone once its rows are done.
    local dir
    dir="$(mktemp -d "$work/run-XXXXXX")"
    if ! "$helper" "$binary" "$dir" "$@" >> "$rows"; then
        printf '%s\tFAILED\t\t\t\t\tdoor_bench %s\n' "$1 $2" "$*" >> "$rows"
    fi
    rm -rf "$dir"
}
say() { echo "  $*" >&2; }

started=$SECONDS
echo "Vantrell Door benchmarks: $binary ($count repetitions${reference:+, reference $reference})" >&2
# Ten million lines take seconds a run on a pty: repeated as the slow runs are.
reps_for() { if (($1 >= 10000000)); then echo "$few"; else echo "$count"; fi; }
for kind in $kinds; do
    for lines in $sizes; do
        say "caller on $kind, $lines lines..."
        run caller "$kind" "$lines" "$(reps_for "$lines")" "$([[ $lines == "$largest" ]] && echo memory)"
    done
done
for extra in tmux console; do
    for lines in $extra_sizes; do
        say "caller on pty with $extra, $lines lines..."
        run caller "pty+$extra" "$lines" "$(reps_for "$lines")"
    done
done
# A UTF-8 caller on every kind of line, and a sysop's pane beside a socket
# caller: on a pty the kernel's own cost hides the door's.
for kind in $kinds; do
    if [[ $kind == pty || $kind == stdio ]]; then extras="utf8"; these="$extra_sizes"; else extras="utf8 tmux"; these="$socket_extra_sizes"; fi
    for extra in $extras; do
        for lines in $these; do
            say "caller on $kind with $extra, $lines lines..."
            run caller "$kind+$extra" "$lines" "$(reps_for "$lines")"
        done
    done
done
for lines in $local_sizes; do
    say "local run, $lines lines..."
    run local "$lines" "$count"
done
if ((instruction_lines > 0)); then
    counter=""
    if perf stat -x, -e instructions:u -- true 2>&1 >/dev/null | grep -q '^[0-9]'; then
        counter="$(command -v perf)"
    elif command -v valgrind >/dev/null; then
        counter="$(command -v valgrind)"
    fi
    if [[ -n "$counter" ]]; then
        for kind in $kinds; do
            say "instructions per line on $kind ($(basename "$counter"))..."
            run instructions "$kind" "$counter" 10 "$instruction_lines"
        done
    else
        printf 'user instructions per announcement line\tnot run\t\t\t<= 300\t\tneither perf stat -e instructions:u nor valgrind works here\n' >> "$rows"
    fi
fi
for kind in pty stdio telnet; do
    say "paste of $paste_bytes bytes on $kind..."
    run paste "$kind" "$paste_bytes" "$few"
done
for kind in pty stdio; do
    say "sparse $sparse_megabytes MiB announcement on $kind..."
    run sparse "$kind" "$sparse_megabytes" "$few"
done
for kind in pty stdio telnet; do
    say "echo latency on $kind..."
    run echo "$kind" "$count" "$echo_per_round"
done
say "SIGTERM and F10 during a $interrupt_lines-line announcement..."
run interrupt "$interrupt_lines" "$count"
say "slow reader, $slow_lines lines..."
run slow "$slow_lines" "$count"
say "start-up ($startup_samples runs)..."
run startup "$startup_samples"
for nodes in $idle_nodes; do
    say "$nodes idle nodes, ${idle_seconds} s..."
    run idle "$nodes" "$idle_seconds"
done
say "$crowd_callers callers at once, $crowd_lines lines each, $crowd_reps rounds..."
run crowd "$crowd_callers" "$crowd_lines" "$crowd_reps" "$crowd_idle_echo"

cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
memory="$(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$(dirname "$binary")/CMakeCache.txt" 2>/dev/null || true)"
echo "Measured on $(date -u +%Y-%m-%d) on ${cpu:-an unknown CPU}, $(nproc) CPUs, $memory," \
     "Linux $(uname -r), ${build_type:-unknown} build, $count repetitions ($few for the paste and sparse runs)," \
     "$((SECONDS - started)) s in all${reference:+; reference build $reference}."
echo
awk -F '\t' '
    BEGIN { print "| figure | door | limit | door / limit | goal | met | measured by |"
            print "|---|---|---|---|---|---|---|" }
    { printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }
' "$rows"
echo
echo "Door and limit: median (min-max) of the repetitions, door and limit run in turn."
echo "door / limit: median (min-max) of the ratios of each door run to the limit run beside it."
# The page server beside busy doors, by its own script and in its own table.
if [[ -f "$here/web_busy_nodes.sh" && "${WEB_BUSY:-1}" != 0 ]]; then
    echo
    say "vantrell WEB beside busy doors..."
    if ((quick)); then
        NODES="${NODES:-50}" WINDOW="${WINDOW:-5}" bash "$here/web_busy_nodes.sh" "$binary" ||
            echo "web_busy_nodes.sh FAILED"
    else
        bash "$here/web_busy_nodes.sh" "$binary" || echo "web_busy_nodes.sh FAILED"
    fi
fi
