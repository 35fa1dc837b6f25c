#!/usr/bin/env bash
# How long each command takes to end after SIGINT, SIGTERM and SIGHUP in each phase of a
# run: speaker reading its calls from a FIFO, playing in real time (--audio=none),
# rendering an export, and writing each output at the end of a run of NOTES notes (one
# output alone: trace, MIDI, WAV, FLAC once the calls are read; the SVG or PDF plot once
# its drawing has begun), or to a FIFO whose reader has stopped;
# KESTRUNE rendering, MORVANTE writing a trace to such a FIFO. The signal is sent once the
# phase is seen through /proc; printed are the milliseconds from the kill to the process
# gone, one per signal (the target is 100 ms), or what else happened: "over" when the run
# had ended before the signal came (that phase was shorter than the look for it), the
# status and what was left when it did not end in order (128 + N, nothing in its folder).
# The figures are printed, never judged.
#   bench/signal_end_phases.sh [BUILD_DIR] [NOTES]     (NOTES: 1000000 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
notes=${2:-1000000}
bin=$PWD/$build/bin
out=$(mktemp -d)
holder=
trap '[[ -n $holder ]] && kill "$holder" 2>/dev/null; rm -rf "$out"' EXIT

{ echo T255; yes 'L64 C' | head -n "$notes" || true; } >"$out/notes.txt"
notes_size=$(stat -c %s "$out/notes.txt")
hours="T32 L1 O1 $(printf 'C%.0s' $(seq 2000))"
many="T255 L64 $(printf 'C%.0s' $(seq 20000))"

now_ns() { date +%s%N; }
field() { awk -v k="$2" '$1 == k {print $2}' "/proc/$1/$3" 2>/dev/null || echo 0; }
catches() { local mask; mask=$(field "$1" SigCgt: status); [[ -n $mask ]] && (( (0x$mask >> ($2 - 1)) & 1 )); }
# Bytes of the regular files the process holds open in the run's folder (unnamed ones too).
open_bytes() {
  local total=0 fd target
  for fd in /proc/$1/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    [[ $target == "$out/run/"* && -f $fd ]] && total=$((total + $(stat -L -c %s "$fd" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
in_phase() {
  local pid=$1 phase=$2
  case $phase in
    poll) [[ $(cat "/proc/$pid/wchan" 2>/dev/null) == do_sys_poll ]] ;;
    read) (( $(field "$pid" rchar: io) > 0 )) && [[ $(cat "/proc/$pid/wchan" 2>/dev/null) == do_sys_poll ]] ;;
    render) (( $(open_bytes "$pid") > 1000000 )) ;;
    end) (( $(field "$pid" rchar: io) >= notes_size )) ;;
    # The calls read and the plot's file begun: its drawing is written only at the end.
    plot) (( $(field "$pid" rchar: io) >= notes_size && $(open_bytes "$pid") > 0 )) ;;
  esac
}
# Holds the FIFO $1 open for reading with a pipe of one page, reading nothing.
hold_fifo() {
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
time.sleep(1e6)' "$1" &
  holder=$!
  until ls -l "/proc/$holder/fd" 2>/dev/null | grep -qF -- "-> $1"; do sleep 0.005; done
}

# one_end PHASE SIGNAL COMMAND...: the milliseconds from the signal to the exit, then
# "ok" when the status is 128 + N and the run's folder holds what it held before.
one_end() {
  local phase=$1 sig=$2; shift 2
  local before; before=$(ls -A "$out/run")
  (cd "$out/run" && exec "$@" </dev/null >/dev/null 2>"$out/err") &
  local pid=$!
  local number; number=$(kill -l "$sig")
  until catches "$pid" "$number"; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; echo "refused: $(head -c 60 "$out/err")"; return; }
    sleep 0.002
  done
  until in_phase "$pid" "$phase"; do
    kill -0 "$pid" 2>/dev/null || { echo "gone-before-the-phase"; return; }
    sleep 0.002
  done
  local start; start=$(now_ns)
  if ! kill "-$sig" "$pid" 2>/dev/null; then
    wait "$pid" || true
    echo "over"  # the run had ended before the signal: this phase is shorter than the look
    return
  fi
  local status=0
  wait "$pid" || status=$?
  local ms=$(( ($(now_ns) - start) / 1000000 ))
  local left; left=$(ls -A "$out/run")
  if (( status == 128 + number )) && [[ $left == "$before" ]]; then echo "$ms"; else echo "$ms(status $status, left: ${left//$'\n'/ })"; fi
}

row() {
  local what=$1 phase=$2 setup=$3; shift 3
  local results=()
  for sig in INT TERM HUP; do
    rm -rf "$out/run"; mkdir "$out/run"
    eval "$setup"
    results+=("$(one_end "$phase" "$sig" "$@")")
    [[ -n $holder ]] && { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; holder=; }
    exec 3>&- 2>/dev/null || true
  done
  printf '%-58s %8s %8s %8s\n' "$what" "${results[@]}"
}

printf '%-58s %8s %8s %8s\n' "phase (ms from the signal to the exit)" SIGINT SIGTERM SIGHUP
s=$bin/speaker
row "speaker reading a FIFO, every output asked for" read \
  'mkfifo "$out/run/in"; exec 3<>"$out/run/in"; echo "T255 L64 CDE" >&3' \
  "$s" --headless --file=in --export=s.wav --export=s.mid --trace=s.tsv --plot=s.svg
row "speaker playing in real time (--audio=none)" poll '' "$s" --audio=none --quiet "$hours"
row "speaker rendering a FLAC export" render '' "$s" --headless --export=s.flac "$hours"
for output in --trace=s.tsv --export=s.mid --export=s.wav --export=s.flac; do
  row "speaker, $notes notes, the end writing $output" end '' "$s" --headless --file="$out/notes.txt" "$output"
done
for output in --plot=s.svg --plot=s.pdf; do
  row "speaker, $notes notes, the end drawing $output" plot '' "$s" --headless --file="$out/notes.txt" "$output"
done
row "speaker, all five outputs of $notes notes at the end" end '' "$s" --headless --file="$out/notes.txt" \
  --trace=s.tsv --plot=s.svg --export=s.mid --export=s.flac
for output in --trace --plot; do
  name=fifo; [[ $output == --plot ]] && name=fifo.svg
  row "speaker writing $output to a FIFO nobody reads" poll \
    "mkfifo \"\$out/run/$name\"; hold_fifo \"\$out/run/$name\"" "$s" --headless "$output=$name" "$many"
done
row "kestrune rendering a FLAC export" render '' "$bin/kestrune" --headless --keys=F1@0,F10@36000 --export=k.flac
row "morvante writing a trace to a FIFO nobody reads" poll \
  'mkfifo "$out/run/fifo"; hold_fifo "$out/run/fifo"' "$bin/morvante" --headless --trace=fifo --export=m.wav
