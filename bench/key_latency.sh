#!/usr/bin/env bash
# Key-to-sound latency of KESTRUNE in a real terminal (a detached 80x25 tmux pane) with the
# SDL audio device on its disk driver, which writes each buffer as the device would play it:
# from just before `tmux send-keys F6` to the first sample of the tune in the device's
# output, counted in bytes past what the device had written when the key was sent. The
# device buffer is part of the figure. Prints each try, then the median and the worst.
#   bench/key_latency.sh [--tries=N] [--bin=DIR] [--audio-buffer=FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
tries=10
bin=build/bin
buffer=512
for arg in "$@"; do
  case "$arg" in
    --tries=*) tries=${arg#--tries=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    --audio-buffer=*) buffer=${arg#--audio-buffer=} ;;
    *) echo "usage: $0 [--tries=N] [--bin=DIR] [--audio-buffer=FRAMES]" >&2; exit 2 ;;
  esac
done
command -v tmux >/dev/null || { echo "tmux is needed (scripts/install-deps --test)" >&2; exit 3; }

out=$(mktemp -d)
sockets=()
cleanup() {
  for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
  rm -rf "$out"
}
trap cleanup EXIT

results=()
for try in $(seq 1 "$tries"); do
  socket="key-latency-$$-$try"
  sockets+=("$socket")
  raw="$out/device-$try.raw"
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "env TERM=tmux-256color LANG=C.UTF-8 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$raw $bin/kestrune --audio=device --audio-buffer=$buffer; sleep 5"
  # Let the device run for a while, so its output stands for played time.
  sleep 1
  size0=$(stat -c %s "$raw")
  t0=$(date +%s%N)
  tmux -L "$socket" send-keys F6
  sleep 1.5
  size1=$(stat -c %s "$raw")
  t1=$(date +%s%N)
  tmux -L "$socket" kill-server 2>/dev/null || true
  # The first byte that is not silence after what was written when the key went.
  first=$(cmp -i "$size0" "$raw" /dev/zero 2>/dev/null | grep -o 'byte [0-9]*' | grep -o '[0-9]*' || true)
  if [[ -z "$first" ]]; then echo "try $try: no sound after the key" >&2; continue; fi
  ms=$(awk -v b=$((first - 1)) -v s0="$size0" -v s1="$size1" -v t0="$t0" -v t1="$t1" \
    'BEGIN { rate = (s1 - s0) / ((t1 - t0) / 1e9); printf "%.1f", 1000 * b / rate }')
  echo "try $try: ${ms} ms"
  results+=("$ms")
done
[[ ${#results[@]} -gt 0 ]] || exit 1
printf '%s\n' "${results[@]}" | sort -g | awk -v buf="$buffer" '
  { v[NR] = $1 }
  END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "key-to-sound latency, terminal + SDL disk device, buffer %d frames: median %.1f ms, worst %.1f ms (%d tries)\n", buf, m, v[NR], NR }'
