#!/usr/bin/env bash
# Builds everything and runs every test, then builds the Release package as the
# README does and checks its install and lintian. With --sanitize, builds and
# runs the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# instead, without the package.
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
if [ "$mode" != "--sanitize" ]; then
  # The package the README builds, by the README's commands (into a directory
  # of its own): a Release build without the tests, which links differently
  # from the tests' build. Its install and package must hold the same files
  # and the package must be lint-clean.
  release="$root/build-release"
  cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DVANTRELL_TESTS=OFF >/dev/null
  cmake --build "$release" -j"$(nproc)"
  python3 "$root/tests/install/install_check.py" --build "$release" --source "$root"
  python3 "$root/tests/install/package_lint.py" --build "$release"
fi
if [ "$mode" = "--extended" ]; then
  # Full-size load and fault runs, then every fuzz target for a bounded time.
  bash "$root/tests/soak/run-extended.sh" "$build/vantrell"
  bash "$root/fuzz/run-fuzzers.sh"
fi
