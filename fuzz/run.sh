#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for SECONDS each, PARALLEL at a time:
#   fuzz/run.sh [SECONDS [PARALLEL]]      (defaults: 60 s, as many as there are cores)
# Each target NAME_fuzz starts from its seeds in fuzz/corpus/NAME plus what earlier runs
# found (kept in build-fuzz/corpus/NAME). A crash, a leak, a hang (one input over 10 s),
# undefined behaviour or a broken check leaves the input in build-fuzz/findings/ and makes
# the script exit 1. The last line reads "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=${2:-$(nproc)}
build=build-fuzz

# Every target NAME_fuzz.cpp of this folder, each with its seeds in fuzz/corpus/NAME.
targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  targets+=("$name:$build/fuzz/${name}_fuzz:fuzz/corpus/$name")
done

mkdir -p "$build/findings" "$build/fuzz-logs"
run_one() {
  local name=$1 binary=$2 seeds=$3
  local corpus=$build/corpus/$name log=$build/fuzz-logs/$name.log
  mkdir -p "$corpus"
  # Inputs up to 1 KiB: long enough for a tune line or an option list, short enough that
  # each run stays quick; 10 s on one input counts as a hang.
  "$binary" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "$corpus" $seeds >"$log" 2>&1
  local status=$?
  local runs speed cov
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  if [[ $status -eq 0 ]]; then
    echo "fuzz $name: ok, ${runs:-?} inputs in ${seconds} s (${speed:-?}/s), ${cov:-cov: ?}, corpus $(ls "$corpus" | wc -l)"
  else
    echo "fuzz $name: FAILED (status $status), see $log and $build/findings/$name-*"
    grep -m3 -E 'FINDING|ERROR|SUMMARY' "$log" | sed 's/^/    /'
  fi
  return $status
}

missing=0
names=()
for entry in "${targets[@]}"; do
  IFS=: read -r name binary seeds <<<"$entry"
  if [[ ! -x "$binary" ]]; then
    echo "fuzz $name: FAILED, $binary is not built (cmake --build --preset fuzz)"
    missing=$((missing + 1))
    continue
  fi
  if [[ ! -d "$seeds" ]]; then
    echo "fuzz $name: FAILED, no seeds in $seeds"
    missing=$((missing + 1))
    continue
  fi
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n; done
  rm -f "$build/fuzz-logs/$name.result" "$build/fuzz-logs/$name.status"
  (run_one "$name" "$binary" "$seeds" >"$build/fuzz-logs/$name.result"
   echo $? >"$build/fuzz-logs/$name.status") &
  names+=("$name")
done
wait

passed=0
failed=$missing
for name in "${names[@]}"; do
  cat "$build/fuzz-logs/$name.result"
  if [[ "$(cat "$build/fuzz-logs/$name.status" 2>/dev/null)" == 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
