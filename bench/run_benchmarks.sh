#!/usr/bin/env bash
# Measures the built door against the floor of each figure (cat, a raw pty
# relay, /bin/true), run interleaved in one process, and prints a markdown
# table with the machine it ran on. Run from the repository root after a build:
#
#   bash bench/run_benchmarks.sh [COUNT]      COUNT repetitions of each run (default 9)
#   bash bench/run_benchmarks.sh --quick      3 repetitions, shorter idle window
#
# The binary is $VANTRELL_BINARY, else build/vantrell. Other knobs:
# LINES_LONG (100000), LINES_HUGE (1000000), SLOW_LINES (2000),
# IDLE_NODES (250), IDLE_SECONDS (10, quick 2), ECHO_PER_ROUND (100),
# STARTUP_SAMPLES (20, or COUNT when larger), BENCH_BUILD_DIR (where the
# helper is compiled).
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
binary="${VANTRELL_BINARY:-build/vantrell}"
lines_long="${LINES_LONG:-100000}"
lines_huge="${LINES_HUGE:-1000000}"
slow_lines="${SLOW_LINES:-2000}"
idle_nodes="${IDLE_NODES:-250}"
idle_seconds="${IDLE_SECONDS:-$((quick ? 2 : 10))}"
echo_per_round="${ECHO_PER_ROUND:-100}"
startup_samples="${STARTUP_SAMPLES:-$((count > 20 ? count : 20))}"
build_dir="${BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vantrell-bench-build}"

if [[ ! -x "$binary" ]]; then
    echo "run_benchmarks: no door binary at '$binary'; build first or set VANTRELL_BINARY" >&2
    exit 2
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

mkdir -p "$build_dir"
helper="$build_dir/door_bench"
if [[ ! -x "$helper" || "$here/door_bench.cpp" -nt "$helper" ]]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic -Wold-style-cast -Werror \
        -o "$helper" "$here/door_bench.cpp"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrell-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

rows="$work/rows.tsv"
: > "$rows"
run() {
    # One benchmark; a failing one is reported in the table, the rest go on.
    if ! "$helper" "$binary" "$work" "$@" >> "$rows"; then
        printf '%s\tFAILED\t\t\t\t\tdoor_bench %s\n' "$1" "$*" >> "$rows"
    fi
}

started=$SECONDS
echo "Vantrell Door benchmarks: $binary ($count repetitions)" >&2
echo "  caller runs, $lines_long and $lines_huge lines..." >&2
run caller "$lines_long" "$count"
run caller "$lines_huge" "$count"
echo "  local runs, $lines_long and $lines_huge lines..." >&2
run local "$lines_long" "$count"
run local "$lines_huge" "$count"
echo "  slow reader, $slow_lines lines..." >&2
run slow "$slow_lines" "$count"
echo "  $idle_nodes idle nodes, ${idle_seconds} s..." >&2
run idle "$idle_nodes" "$idle_seconds"
echo "  echo latency..." >&2
run echo "$count" "$echo_per_round"
echo "  start-up ($startup_samples runs)..." >&2
run startup "$startup_samples"

cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
memory="$(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$(dirname "$binary")/CMakeCache.txt" 2>/dev/null || true)"
echo "Measured on $(date -u +%Y-%m-%d) on ${cpu:-an unknown CPU}, $(nproc) CPUs, $memory," \
     "Linux $(uname -r), ${build_type:-unknown} build, $count repetitions, $((SECONDS - started)) s in all."
echo
awk -F '\t' '
    BEGIN { print "| figure | door | limit | door / limit | goal | met | measured by |"
            print "|---|---|---|---|---|---|---|" }
    { printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }
' "$rows"
echo
echo "Door and limit: median (min-max) of the repetitions, door and limit run in turn."
echo "door / limit: median (min-max) of the ratios of each door run to the limit run beside it."
