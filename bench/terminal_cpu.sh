#!/usr/bin/env bash
# CPU used by the programs in a real terminal (a detached 80x25 tmux pane):
#   KESTRUNE waiting for a key, and MORVANTE playing its waltz, each over 10 s.
# Target: at most 1% of one core each. Prints one line per case.
#
#   bench/terminal_cpu.sh [--audio=none|device] [--seconds=N] [--bin=DIR]
#
# With --audio=device the SDL device is used; set SDL_AUDIODRIVER=disk (and
# SDL_DISKAUDIOFILE=/dev/null) to measure the whole sound path where there is no sound card.
set -euo pipefail
cd "$(dirname "$0")/.."

audio=--audio=none
seconds=10
bin=build/bin
for arg in "$@"; do
  case "$arg" in
    --audio=*) audio=$arg ;;
    --seconds=*) seconds=${arg#--seconds=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    *) echo "usage: $0 [--audio=none|device] [--seconds=N] [--bin=DIR]" >&2; exit 2 ;;
  esac
done
command -v tmux >/dev/null || { echo "tmux is needed (scripts/install-deps --test)" >&2; exit 3; }

config=$(mktemp)
echo "set-option -g status off" > "$config"
sockets=()
cleanup() {
  for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
  rm -f "$config"
}
trap cleanup EXIT

# The CPU time of the main thread of process $1, in nanoseconds.
main_ns() {
  local run _
  read -r run _ < /proc/"$1"/task/"$1"/schedstat
  echo "$run"
}

# shellcheck source=bench/cpu_time.sh
. bench/cpu_time.sh

# measure NAME PROGRAM SETTLE_SECONDS [KEYS...]: runs PROGRAM, waits SETTLE_SECONDS, sends
# KEYS, then measures for $seconds.
measure() {
  local name=$1 program=$2 settle=$3
  shift 3
  # One socket per case: a server of the same name may still be shutting down.
  local socket="terminal-bench-$$-${#sockets[@]}-$program"
  sockets+=("$socket")
  tmux -L "$socket" -f "$config" new-session -d -x 80 -y 25 \
    "env TERM=tmux-256color LANG=C.UTF-8 $bin/$program $audio; sleep 5"
  sleep 0.3
  local shell_pid pid
  shell_pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')
  pid=$(cut -d' ' -f1 < /proc/"$shell_pid"/task/"$shell_pid"/children)
  if [[ -z "$pid" ]]; then echo "$name: $program did not start" >&2; return 1; fi
  sleep "$settle"
  if [[ $# -gt 0 ]]; then tmux -L "$socket" send-keys "$@"; sleep 0.5; fi
  local before after wall_before wall_after
  local main_before main_after
  before=$(cpu_ns "$pid")
  main_before=$(main_ns "$pid")
  wall_before=$(date +%s%N)
  sleep "$seconds"
  after=$(cpu_ns "$pid")
  main_after=$(main_ns "$pid")
  wall_after=$(date +%s%N)
  if [[ ! -d /proc/$pid ]]; then echo "$name: $program ended during the measurement" >&2; return 1; fi
  awk -v n="$name" -v c=$((after - before)) -v m=$((main_after - main_before)) \
    -v w=$((wall_after - wall_before)) -v a="$audio" \
    'BEGIN { printf "%-34s %6.3f%% of one core (main thread %.3f%%; %.1f ms CPU in %.1f s, %s)\n",
             n, 100 * c / w, 100 * m / w, c / 1e6, w / 1e9, a }'
  tmux -L "$socket" kill-server 2>/dev/null || true
}

measure "KESTRUNE waiting for a key" kestrune 1
measure "KESTRUNE from F6 (tune, then idle)" kestrune 1 F6
measure "MORVANTE playing" morvante 0.5
