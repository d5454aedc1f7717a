#!/usr/bin/env bash
# Builds everything and runs every test. With --extended, also builds the
# fuzz targets with clang and runs each for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
extended=0
[ "${1:-}" = "--extended" ] && extended=1
if [ $extended -eq 1 ]; then "$root/scripts/install-deps.sh" --fuzz; else "$root/scripts/install-deps.sh"; fi
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
if [ $extended -eq 1 ]; then
  # Full-size load and fault runs, then every fuzz target for a bounded time.
  bash "$root/tests/soak/run-extended.sh" "$build/vantrell"
  bash "$root/fuzz/run-fuzzers.sh"
fi
