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
# The files git tracks; in a copy that is no git work tree, those on disk.
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- src tests bench fuzz | grep -E '\.(c|cc|cpp|h|hpp)$' || true)
else
  mapfile -t files < <(find src tests bench fuzz -type f -regex '.*\.\(c\|cc\|cpp\|h\|hpp\)$' | sort)
fi
# Given no file, clang-format would read standard input instead.
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ file found under src, tests, bench or fuzz" >&2
  exit 2
fi
clang-format --dry-run --Werror "${files[@]}"
