#!/usr/bin/env bash
# Wall time and peak memory of whole headless program runs: MORVANTE and TASKILOR to their
# natural end with a trace and a screen dump, KESTRUNE playing F6 and quitting on F10, and
# MORVANTE with a WAV export. Best of five runs each; the figures are printed, never judged.
#   bench/program_runs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/scratch.sh
. bench/scratch.sh "$@"

# shellcheck source=bench/best_of.sh
. bench/best_of.sh
# "SECONDS s, KILOBYTES KB peak" of the fastest of five runs.
best_of_five() { best_of 5 "$@" | { read -r s kb _; echo "$s s, $kb KB peak"; }; }

if [[ ! -x /usr/bin/time ]]; then
  echo "program_runs.sh needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi
echo "morvante --headless, trace and dump:      $(best_of_five "$build/bin/morvante" --headless --trace="$out/m.tsv" --screen-dump="$out/m.txt")"
echo "taskilor --headless, trace and dump:      $(best_of_five "$build/bin/taskilor" --headless --trace="$out/t.tsv" --screen-dump="$out/t.txt")"
echo "kestrune --headless F6@0.5,F10@5, trace:  $(best_of_five "$build/bin/kestrune" --headless --keys=F6@0.5,F10@5 --trace="$out/k.tsv")"
echo "morvante --headless --export (WAV):       $(best_of_five "$build/bin/morvante" --headless --export="$out/m.wav")"
