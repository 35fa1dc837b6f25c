#!/usr/bin/env bash
# How long speaker takes to end after SIGTERM, in each place a run can spend its time
# without playing: reading endless blank or comment lines from a pipe, waiting for a FIFO's
# writer, waiting on a pipe held open, inside one call that reads texts of texts for hours;
# and the peak memory of reading /dev/zero (refused at line 1). Each case five times; the
# slowest of the five is printed, in milliseconds from the kill to the process gone (the
# target is 100 ms). The figures are printed, never judged.
#   bench/speaker_signal_end.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/scratch.sh
. bench/scratch.sh "$@"
speaker=$PWD/$build/bin/speaker
mkfifo "$out/fifo"

refs() {
  local names=ABCDE
  for level in 0 1 2 3; do
    local text=""
    for ((i = 0; i < 200; ++i)); do text+="X${names:level+1:1};"; done
    printf -- '--let\n%s=%s\n' "${names:level:1}" "$text"
  done
  printf -- '--let\nE=T120\nXA;\n'
}
mapfile -t references < <(refs)

now_ns() { date +%s%N; }

# Runs "$@" in the background with standard input from $input, waits until its process
# ($1 is speaker, or a shell whose last command execs it) reads or waits as it should, sends
# SIGTERM and prints the milliseconds until it is gone.
one_end() {
  local moment=$1; shift
  "$@" <"$input" 2>/dev/null &
  local pid=$!
  # A handler installed first, then the moment itself.
  for ((i = 0; i < 500; ++i)); do
    [[ -r /proc/$pid/status ]] && (( (0x$(awk '/^SigCgt/ {print $2}' /proc/$pid/status) >> 14) & 1 )) && break
    sleep 0.01
  done
  for ((i = 0; i < 500; ++i)); do
    case $moment in
      poll) [[ $(cat /proc/$pid/wchan 2>/dev/null) == do_sys_poll ]] && break ;;
      reading) (( $(awk '/^rchar/ {print $2}' /proc/$pid/io 2>/dev/null || echo 0) > 1000000 )) && break ;;
      running) [[ $(awk '{print $3}' /proc/$pid/stat 2>/dev/null) == R ]] && break ;;
    esac
    sleep 0.01
  done
  local start; start=$(now_ns)
  kill -TERM "$pid"
  wait "$pid" || true
  echo $(( ($(now_ns) - start) / 1000000 ))
}

slowest_of_five() {
  local worst=0
  for ((run = 0; run < 5; ++run)); do
    local ms; ms=$(one_end "$@")
    (( ms > worst )) && worst=$ms
  done
  echo "$worst"
}

# The endless pipes: a yes feeding a FIFO of our own stands in for "yes '' | speaker".
feed() { mkfifo "$out/feed"; yes "$1" >"$out/feed" & feeder=$!; input=$out/feed; }
unfeed() { kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; rm -f "$out/feed"; }

printf '%-52s %s\n' "case" "slowest of 5 (ms)"
input=/dev/null
printf '%-52s %s\n' "waiting for a FIFO's writer (--headless)" "$(slowest_of_five poll "$speaker" --headless --file="$out/fifo")"
printf '%-52s %s\n' "waiting for a FIFO's writer (--audio=none)" "$(slowest_of_five poll "$speaker" --audio=none --file="$out/fifo")"
printf '%-52s %s\n' "one call of texts of texts (--headless)" "$(slowest_of_five running "$speaker" --headless "${references[@]}")"
printf '%-52s %s\n' "one call of texts of texts (--audio=none)" "$(slowest_of_five running "$speaker" --audio=none "${references[@]}")"
for line in '' '#'; do
  worst=0
  for ((run = 0; run < 5; ++run)); do
    feed "$line"
    ms=$(one_end reading "$speaker" --headless --file=-)
    unfeed
    (( ms > worst )) && worst=$ms
  done
  printf '%-52s %s\n' "endless \"$line\" lines from a pipe (--headless)" "$worst"
done
kb=$( { /usr/bin/time -f %M "$speaker" --headless --file=/dev/zero 2>&1 >/dev/null || true; } | tail -1)
printf '%-52s %s KB\n' "peak memory reading /dev/zero (refused at line 1)" "$kb"
