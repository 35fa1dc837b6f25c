#!/usr/bin/env bash
# Wall time and peak memory of whole headless program runs: MORVANTE and TASKILOR to their
# natural end with a trace and a screen dump, KESTRUNE playing F6 and quitting on F10, and
# MORVANTE with a WAV export. Best of five runs each; the figures are printed, never judged.
#   bench/program_runs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Prints "SECONDS KILOBYTES" of the fastest of five runs.
best_of_five() {
  local best="" best_kb=""
  for _ in 1 2 3 4 5; do
    local start end took kb
    start=$(date +%s.%N)
    /usr/bin/time -o "$out/time" -f '%M' "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    took=$(printf '%.4f' "$(echo "$end - $start" | bc -l)")
    kb=$(tail -1 "$out/time")
    if [[ -z "$best" ]] || (( $(echo "$took < $best" | bc -l) )); then
      best=$took
      best_kb=$kb
    fi
  done
  echo "$best s, $best_kb KB peak"
}

if [[ ! -x /usr/bin/time ]]; then
  echo "program_runs.sh needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi
echo "morvante --headless, trace and dump:      $(best_of_five "$build/bin/morvante" --headless --trace="$out/m.tsv" --screen-dump="$out/m.txt")"
echo "taskilor --headless, trace and dump:      $(best_of_five "$build/bin/taskilor" --headless --trace="$out/t.tsv" --screen-dump="$out/t.txt")"
echo "kestrune --headless F6@0.5,F10@5, trace:  $(best_of_five "$build/bin/kestrune" --headless --keys=F6@0.5,F10@5 --trace="$out/k.tsv")"
echo "morvante --headless --export (WAV):       $(best_of_five "$build/bin/morvante" --headless --export="$out/m.wav")"
