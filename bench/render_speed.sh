#!/usr/bin/env bash
# Wall time of rendering 43.4 s of sound into a 16-bit WAV at 48 kHz: sox making one plain
# square tone, our renderer making a steady 300 Hz tone, and (once it is built) a whole
# headless MORVANTE run with --export. Best of five runs each.
#   bench/render_speed.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/scratch.sh
. bench/scratch.sh "$@"

# shellcheck source=bench/best_of.sh
. bench/best_of.sh
seconds() { best_of 5 "$@" | cut -d' ' -f1; }

if command -v sox >/dev/null; then
  echo "sox, one square tone, 43.4 s:          $(seconds sox -n -r 48000 -b 16 "$out/sox.wav" synth 43.4 square 300) s"
fi
echo "renderer, steady 300 Hz tone, 43.4 s:  $(seconds "$build/bench/sound_measure" export 43.4 "$out/tone.wav") s"
if [[ -x "$build/bin/morvante" ]]; then
  echo "headless MORVANTE with --export:       $(seconds "$build/bin/morvante" --headless --export="$out/morvante.wav") s"
  if [[ -f "$out/morvante.wav" ]] && command -v soxi >/dev/null; then
    echo "  (its export lasts $(soxi -D "$out/morvante.wav") s)"
  fi
fi
