#!/usr/bin/env bash
# The piano roll and the MIDI file: how long a headless run takes with them and without,
# and how large they are, for MORVANTE's whole waltz and for an hour of speaker music
# (1,060 lines of mixed strings: scales, staccato, legato, rests, tempo changes). Best of
# five runs each; the figures are printed, never judged.
#   bench/recording.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/scratch.sh
. bench/scratch.sh "$@"

# shellcheck source=bench/tune.sh
. bench/tune.sh
tune 1060 >"$out/hour.txt"

# shellcheck source=bench/best_of.sh
. bench/best_of.sh
best() { best_of 5 "$@" | cut -d' ' -f1; }  # the best of five wall times, in seconds

report() {
  local name=$1
  shift
  local bare with
  bare=$(best "$@")
  with=$(best "$@" --plot="$out/p.svg" --export="$out/p.mid")
  local heard
  heard=$("$@" --trace=- | tail -1 | cut -f1)
  printf '%s: %.1f s of sound; headless %s s, with --plot and --export=.mid %s s; SVG %s bytes, MIDI %s bytes\n' \
    "$name" "$(echo "$heard * 2048 / 1193180" | bc -l)" "$bare" "$with" \
    "$(stat -c %s "$out/p.svg")" "$(stat -c %s "$out/p.mid")"
}

report "MORVANTE" "$build/bin/morvante" --headless
report "TASKILOR" "$build/bin/taskilor" --headless
report "an hour of speaker lines" "$build/bin/speaker" --headless --file="$out/hour.txt"

# Sizes: N notes of "L64 C" (the shortest note at tempo 120, 33 ms with its gap), each
# output alone and all at once; one run each, wall time and peak memory (GNU time's
# maximum resident set). The MIDI file should never take longer than the WAV.
#   RECORDING_SIZES="10000 100000 1000000" (the default) chooses the sizes.
sizes=${RECORDING_SIZES:-10000 100000 1000000}
measure() {  # measure LABEL ARGS...: one run of speaker with ARGS on the notes
  local label=$1
  shift
  local figures
  /usr/bin/time -o "$out/time" -f '%e %M' "$build/bin/speaker" --headless --file="$out/notes.txt" "$@" \
    >/dev/null 2>&1
  figures=$(tail -1 "$out/time")
  printf '  %-44s %7.2f s %8.1f MB\n' "$label" "${figures% *}" "$(echo "${figures#* } / 1024" | bc -l)"
}
for n in $sizes; do
  yes 'L64 C' | head -n "$n" >"$out/notes.txt" || true
  echo "$n notes:"
  measure "no output"
  measure "--export=.wav" --export="$out/s.wav"
  measure "--export=.flac" --export="$out/s.flac"
  measure "--export=.mid" --export="$out/s.mid"
  measure "--trace" --trace="$out/s.tsv"
  measure "--plot" --plot="$out/s.svg"
  measure "--plot=.pdf" --plot="$out/s.pdf"
  measure "all at once (.wav, .mid, --trace, --plot)" --export="$out/a.wav" --export="$out/a.mid" \
    --trace="$out/a.tsv" --plot="$out/a.svg"
  rm -f "$out"/s.* "$out"/a.*
done
