#!/usr/bin/env bash
# Builds the door and starts a local run on this terminal with the sample
# announcement in examples/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What the door needs to build and run; scripts/test.sh installs the rest.
"$root/scripts/install-deps.sh" --door
# Only the door is built. A new build directory is configured without the
# tests, whose libraries --door does not install; an existing one keeps its
# setting, so a later ctest in build/ never runs test programs left over from
# an older build.
tests=()
[ -f "$root/build/CMakeCache.txt" ] || tests=(-DVANTRELL_TESTS=OFF)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target vantrell
cd "$root/examples"
exec "$root/build/vantrell" LOCAL
