#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize, builds and runs the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer instead.
# With --extended, also builds the fuzz targets with clang and runs each for
# a bounded time.
set -euo pipefail
# Nothing here asks a question: no step may sit waiting on a terminal.
exec </dev/null
root=$(cd "$(dirname "$0")/.." && pwd)
mode="${1:-}"
if [ "$mode" = "--extended" ]; then "$root/scripts/install-deps.sh" --fuzz; else "$root/scripts/install-deps.sh"; fi
if [ "$mode" = "--sanitize" ]; then
  build="$root/build-sanitize"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVANTRELL_TESTS=ON -DVANTRELL_SANITIZE=ON >/dev/null
else
  build="$root/build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_TESTS=ON >/dev/null
fi
# Every C and C++ file is laid out as .clang-format says.
"$root/scripts/check-format.sh"
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
if [ "$mode" = "--extended" ]; then
  # Full-size load and fault runs, then every fuzz target for a bounded time.
  bash "$root/tests/soak/run-extended.sh" "$build/vantrell"
  bash "$root/fuzz/run-fuzzers.sh"
fi
