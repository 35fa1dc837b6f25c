#!/usr/bin/env bash
# Key-to-sound latency of KESTRUNE in a real terminal (a detached 80x25 tmux pane) with the
# SDL audio device on its disk driver, which writes each buffer as the device would play it.
# Measured from just before `tmux send-keys F6` to the moment the device plays the first
# sample of the tune: the callback that rendered the sample's buffer, plus the sample's place
# in that buffer. The disk driver writes its file through a 4,096-byte stdio buffer, so the
# file's size at one moment lags what the device has played by up to 4,096 bytes (21 ms of
# mono float at 48 kHz): build/bench/file_growth records every growth of the file with its
# time instead. A growth comes in the write call made just after a callback, and holds the
# buffers before the one that callback rendered (stdio flushes a full buffer only when the
# next write needs room), so that callback's buffer begins at the new size. Other callbacks
# follow at the device's own pace, measured over the run. The device buffer is part of the
# figure. Prints each try, then the median and the worst.
#   bench/key_latency.sh [--tries=N] [--bin=DIR] [--audio-buffer=FRAMES] [--host=terminal|window]
set -euo pipefail
cd "$(dirname "$0")/.."
tries=10
bin=build/bin
buffer=512
host=terminal
for arg in "$@"; do
  case "$arg" in
    --tries=*) tries=${arg#--tries=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    --audio-buffer=*) buffer=${arg#--audio-buffer=} ;;
    --host=*) host=${arg#--host=} ;;
    *) echo "usage: $0 [--tries=N] [--bin=DIR] [--audio-buffer=FRAMES] [--host=terminal|window]" >&2; exit 2 ;;
  esac
done
command -v tmux >/dev/null || { echo "tmux is needed (scripts/install-deps --test)" >&2; exit 3; }
growth=$(dirname "$bin")/bench/file_growth
[[ -x "$growth" ]] || { echo "$growth is needed (scripts/build default)" >&2; exit 3; }
if [[ "$host" == window ]]; then
  for tool in Xvfb xdotool; do
    command -v $tool >/dev/null || { echo "$tool is needed (scripts/install-deps --test)" >&2; exit 3; }
  done
fi

out=$(mktemp -d)
sockets=()
xvfb_pid=
cleanup() {
  for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT

if [[ "$host" == window ]]; then
  exec {ready}<> <(:)
  Xvfb -displayfd "$ready" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -u "$ready" display_number
  export DISPLAY=":$display_number"
fi

frame_bytes=4  # the device opens mono float
results=()
queue_underruns=0
device_late=0
for try in $(seq 1 "$tries"); do
  socket="key-latency-$$-$try"
  sockets+=("$socket")
  raw="$out/device-$try.raw"
  window_option=
  [[ "$host" == window ]] && window_option=--window
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "env TERM=tmux-256color LANG=C.UTF-8 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$raw $bin/kestrune $window_option --audio=device --audio-buffer=$buffer; sleep 5"
  # Let the device run for a while, so its output stands for played time.
  sleep 1
  if [[ "$host" == window ]]; then
    pid=$(tmux -L "$socket" list-panes -F '#{pane_pid}')
    program=$(pgrep -P "$pid" kestrune || true)
    id=$(xdotool search --sync --onlyvisible --pid "$program" 2>/dev/null | head -1)
    xdotool windowfocus --sync "$id"
  fi
  # The key goes through a client started beforehand (tmux's control mode, xdotool reading
  # commands from a pipe): a client started for the key takes 4 to 5 ms to connect before
  # the key is sent, which the old figures counted as latency. $EPOCHREALTIME costs no fork.
  if [[ "$host" == window ]]; then
    exec {keys}> >(exec xdotool - >/dev/null 2>&1)
    key_command="key F6"
  else
    exec {keys}> >(exec tmux -L "$socket" -C attach >/dev/null 2>&1)
    key_command="send-keys F6"
  fi
  "$growth" "$raw" 3.5 > "$out/growth-$try" &
  watch=$!
  sleep 0.5
  t0=$EPOCHREALTIME
  printf '%s\n' "$key_command" >&"$keys"
  t0=${t0/./}000
  wait "$watch"
  exec {keys}>&-
  tmux -L "$socket" kill-server 2>/dev/null || true
  size0=$(awk -v t0="$t0" '$1 <= t0 { s = $2 } END { print s + 0 }' "$out/growth-$try")
  # The first byte that is not silence after what was in the file when the key went.
  first=$(cmp -i "$size0" "$raw" /dev/zero 2>/dev/null | grep -o 'byte [0-9]*' | grep -o '[0-9]*' || true)
  if [[ -z "$first" ]]; then echo "try $try: no sound after the key" >&2; continue; fi
  ms=$(awk -v b=$((size0 + first - 1)) -v t0="$t0" -v bb=$((buffer * frame_bytes)) '
    { t[NR] = $1; s[NR] = $2 }
    END {
      rate = (s[NR] - s[2]) / ((t[NR] - t[2]) / 1e9)   # bytes a second, from the first growth
      j = int(b / bb)                                 # the buffer holding the first sound
      best = 0
      for (i = 2; i <= NR; ++i) {
        k = s[i] / bb                                 # the buffer rendered just before growth i
        if (best == 0 || (k - j) ^ 2 < (kb - j) ^ 2) { best = i; kb = k }
      }
      played = t[best] + ((j - kb) * bb + (b - j * bb)) / rate * 1e9
      printf "%.1f %.0f", (played - t0) / 1e6, rate
    }' "$out/growth-$try")
  # Underruns. Of the tone queue: F6's tune sounds from its first note's start to the end of
  # its half note, 1,409 playback ticks (1,484 less the last gap), 116,084 samples at 48 kHz;
  # an entry queued too late would start at a later tick and stretch that span by 82
  # samples a tick. Of the device: a file growth later than 1.5 times its usual interval.
  span=$(od -An -v -f -w4 -j $((size0 + first - 1)) -N $((4 * 48000 * 3)) "$raw" |
         awk '{ if ($1 > 0.01 || $1 < -0.01) last = NR } END { print last }')
  late=$(awk 'NR > 2 { print $1 - t } { t = $1 }' "$out/growth-$try" | sort -g |
         awk '{ d[NR] = $1 } END { usual = d[int((NR + 1) / 2)]
                for (i = 1; i <= NR; ++i) if (d[i] > 1.5 * usual) ++late
                print late + 0 }')
  stretch=$(( span - 116084 ))
  echo "try $try: ${ms% *} ms (device ${ms#* } bytes/s; tune span ${span} samples, ${stretch#-} from its length; ${late} late device writes)"
  results+=("${ms% *}")
  (( ${stretch#-} > 41 )) && queue_underruns=$((queue_underruns + 1))
  device_late=$((device_late + late))
done
echo "tries whose tune was stretched by a late entry: ${queue_underruns}; late device writes: ${device_late}"
[[ ${#results[@]} -gt 0 ]] || exit 1
printf '%s\n' "${results[@]}" | sort -g | awk -v buf="$buffer" -v host="$host" '
  { v[NR] = $1 }
  END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "key-to-sound latency, %s + SDL disk device, buffer %d frames (%.1f ms): median %.1f ms, worst %.1f ms (%d tries)\n", host, buf, buf / 48, m, v[NR], NR }'
