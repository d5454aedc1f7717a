#!/usr/bin/env bash
# Builds the fuzz targets with clang (into build-fuzz/) and runs each one:
# first every regression case and seed once, then a bounded fuzzing session
# (FUZZ_SECONDS, default 20) on a scratch copy of the seeds, so nothing new is
# written into the repository. Crash inputs and logs go to build-fuzz/.
# Prints one line per target; exits non-zero when any target failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-20}
build="$root/build-fuzz"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

cmake -S "$root" -B "$build" -DVANTRELL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
  exit 1
cmake --build "$build" -j"$(nproc)" >/dev/null || { cmake --build "$build" 2>&1 | tail -30; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shopt -s nullglob
failed=0

for source in "$root"/fuzz/*_fuzzer.cpp; do
  name=$(basename "$source" _fuzzer.cpp)
  fuzzer="$build/fuzz/${name}_fuzzer"
  artifacts="$build/artifacts/$name"
  log="$build/logs/$name.log"
  mkdir -p "$artifacts" "$(dirname "$log")"
  : >"$log"
  regressions=("$root/fuzz/regressions/$name"/*)
  seeds=("$root/fuzz/corpus/$name"/*)

  # Known inputs first: a regression that comes back fails fast, with its name.
  if [ $((${#regressions[@]} + ${#seeds[@]})) -gt 0 ] &&
     ! "$fuzzer" -timeout=10 "${regressions[@]}" "${seeds[@]}" >>"$log" 2>&1; then
    echo "$name: FAILED on a known input ($(grep -m1 '^Running:' <(tac "$log") | cut -c10-)); see $log"
    failed=1
    continue
  fi

  corpus="$scratch/$name"
  mkdir -p "$corpus"
  [ ${#seeds[@]} -gt 0 ] && cp "${seeds[@]}" "$corpus/"
  dictionary=()
  [ -f "$root/fuzz/dictionaries/$name.dict" ] && dictionary=(-dict="$root/fuzz/dictionaries/$name.dict")
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" \
       "${dictionary[@]}" "$corpus" >>"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpusFiles=("$corpus"/*)
    echo "$name: ok (${#regressions[@]} regressions, ${#seeds[@]} seeds; ${runs:-?} runs in ${seconds}s, corpus ${#corpusFiles[@]})"
  else
    crash=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    echo "$name: FAILED while fuzzing (input: ${crash:-none saved}); see $log"
    failed=1
  fi
done

exit $failed
