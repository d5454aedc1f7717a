#!/usr/bin/env bash
# Checks that every C and C++ file under src/, tests/, bench/ and fuzz/ is laid
# out as .clang-format says; prints the offending places and fails otherwise.
# Changes nothing: `clang-format -i FILE` lays a file out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- src tests bench fuzz | grep -E '\.(c|cc|cpp|h|hpp)$')
clang-format --dry-run --Werror "${files[@]}"
