#!/usr/bin/env bash
# Measures the built door and prints a table of figures, each with its goal
# and how it was measured. Run from the repository root after a build:
#
#   bash bench/run_benchmarks.sh [COUNT]
#
# COUNT is how many LOCAL runs wait at the prompt together in the idle CPU
# figure (default 1). The binary is $VANTRELL_BINARY, else build/vantrell.
# Other knobs: IDLE_SECONDS (10), LINES_LONG (100000), ECHO_SAMPLES (1000),
# STARTUP_SAMPLES (20), BENCH_BUILD_DIR (where the helper is compiled).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
count="${1:-1}"
binary="${VANTRELL_BINARY:-build/vantrell}"
idle_seconds="${IDLE_SECONDS:-10}"
lines_long="${LINES_LONG:-100000}"
echo_samples="${ECHO_SAMPLES:-1000}"
startup_samples="${STARTUP_SAMPLES:-20}"
build_dir="${BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vantrell-bench-build}"

if [[ ! "$count" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash bench/run_benchmarks.sh [COUNT]   (COUNT: a positive whole number)" >&2
    exit 2
fi
if [[ ! -x "$binary" ]]; then
    echo "run_benchmarks: no door binary at '$binary'; build first or set VANTRELL_BINARY" >&2
    exit 2
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

mkdir -p "$build_dir"
helper="$build_dir/door_bench"
if [[ ! -x "$helper" || "$here/door_bench.cpp" -nt "$helper" ]]; then
    g++ -std=c++20 -O2 -Wall -Wextra -o "$helper" "$here/door_bench.cpp"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vantrell-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

rows="$work/rows.tsv"
: > "$rows"
run() {
    # One benchmark; a failing one is reported in the table, the rest go on.
    if ! "$helper" "$binary" "$work" "$@" >> "$rows"; then
        printf '%s\tFAILED\t\tdoor_bench %s\n' "$1" "$*" >> "$rows"
    fi
}

echo "Vantrell Door benchmarks: $binary" >&2
echo "  idle CPU ($count run(s), ${idle_seconds} s)..." >&2
run idle "$count" "$idle_seconds"
echo "  local ${lines_long}-line run..." >&2
run local "$lines_long"
echo "  caller ${lines_long}-line run..." >&2
run caller "$lines_long"
echo "  echo latency (${echo_samples} samples)..." >&2
run echo "$echo_samples"
echo "  start-up (${startup_samples} runs)..." >&2
run startup "$startup_samples"

awk -F '\t' '
    BEGIN { printf "%-42s %14s %8s  %s\n", "figure", "value", "goal", "measured by"
            printf "%-42s %14s %8s  %s\n", "------", "-----", "----", "-----------" }
    { printf "%-42s %14s %8s  %s\n", $1, $2, $3, $4 }
' "$rows"
