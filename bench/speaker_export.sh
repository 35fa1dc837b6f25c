#!/usr/bin/env bash
# speaker with an hour-long --file: a headless export against sox making one plain tone of
# the same length (sox -n -r 48000 -b 16 out.wav synth 3600 square 440), wall time and peak
# memory; the same file at a tenth of the length, to show that memory does not grow with it;
# the headless check (no outputs); and the peak memory of the real-time run a few seconds in.
# Best of three runs each; the figures are printed, never judged.
#   bench/speaker_export.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/scratch.sh
. bench/scratch.sh "$@"
speaker=$build/bin/speaker
for tool in /usr/bin/time sox soxi; do
  command -v "$tool" >/dev/null || { echo "speaker_export.sh needs $tool" >&2; exit 1; }
done

# shellcheck source=bench/tune.sh
. bench/tune.sh
tune 1070 >"$out/hour.txt"
tune 107 >"$out/tenth.txt"

# shellcheck source=bench/best_of.sh
. bench/best_of.sh
# The run with the shortest wall time of three; the output goes to $out, where both
# programs write. On a shared machine the wall time of a big write depends on the disk's
# backlog; the CPU time less so.
read -r sox_s sox_kb sox_cpu < <(best_of 3 sox -n -r 48000 -b 16 "$out/sox.wav" synth 3600 square 440)
read -r hour_s hour_kb hour_cpu < <(best_of 3 "$speaker" --headless --export="$out/hour.wav" --file="$out/hour.txt")
read -r tenth_s tenth_kb tenth_cpu < <(best_of 3 "$speaker" --headless --export="$out/tenth.wav" --file="$out/tenth.txt")
read -r check_s check_kb check_cpu < <(best_of 3 "$speaker" --headless --file="$out/hour.txt")
hour_length=$(soxi -D "$out/hour.wav")
tenth_length=$(soxi -D "$out/tenth.wav")
rm -f "$out"/*.wav

share() { printf '%.1f' "$(echo "$1 * 3600 / $hour_length / $2 * 100" | bc -l)"; }
printf 'sox, one square tone, 3600 s, 16-bit WAV:  %s s wall, %s s CPU, %s KB peak\n' "$sox_s" "$sox_cpu" "$sox_kb"
printf 'speaker export, %.0f s of music, 24-bit:   %s s wall, %s s CPU, %s KB peak\n' \
  "$hour_length" "$hour_s" "$hour_cpu" "$hour_kb"
printf '  scaled to 3600 s: %s %% of sox'"'"'s wall time, %s %% of its CPU time\n' \
  "$(share "$hour_s" "$sox_s")" "$(share "$hour_cpu" "$sox_cpu")"
printf 'speaker export, %.0f s of music:            %s s wall, %s KB peak\n' "$tenth_length" "$tenth_s" "$tenth_kb"
printf 'speaker --headless check of the hour:      %s s wall, %s KB peak\n' "$check_s" "$check_kb"

# The real-time run: the length is found first (the status line's time in all), then it
# plays. Peak memory five seconds in, through SDL's disk driver at its real-time pace, with
# standard error a terminal so that the status line and the length are made.
if command -v script >/dev/null; then
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    script -qec "exec $speaker --audio=device --file=$out/hour.txt" /dev/null >/dev/null &
  script_pid=$!
  sleep 5
  pid=$(pgrep -P "$script_pid" || true)
  if [[ -n "$pid" ]]; then
    printf 'speaker playing the hour, 5 s in:          %s peak\n' \
      "$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$pid/status")"
    kill -TERM "$pid"  # SIGINT stays ignored in a background job
  fi
  wait "$script_pid" || true
fi
