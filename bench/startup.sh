#!/usr/bin/env bash
# Start-up time and peak memory of the programs:
#  - in a real terminal (a detached 80x25 tmux pane with a shell waiting): from just before
#    the command is typed into the pane to the first capture that shows the program's
#    screen (the capture polls every few milliseconds, so the figure is a little high);
#    then the peak resident memory (VmHWM) after 2 s of running, SDL audio device on;
#  - headless: the whole run of KESTRUNE told to quit at once (F10 at 0.1 s of virtual time), exec to exit.
# Best and median of N tries each.
#   bench/startup.sh [--tries=N] [--bin=DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
tries=10
bin=build/bin
for arg in "$@"; do
  case "$arg" in
    --tries=*) tries=${arg#--tries=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    *) echo "usage: $0 [--tries=N] [--bin=DIR]" >&2; exit 2 ;;
  esac
done
command -v tmux >/dev/null || { echo "tmux is needed (scripts/install-deps --test)" >&2; exit 3; }
bin=$(cd "$bin" && pwd)

sockets=()
cleanup() { for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done; }
trap cleanup EXIT

summary() {  # NAME UNIT VALUES...: best and median
  local name=$1 unit=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v n="$name" -v u="$unit" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-44s best %.1f %s, median %.1f %s (%d tries)\n", n, v[1], u, m, u, NR }'
}

# terminal PROGRAM TEXT: start-up times and peak memory of PROGRAM until TEXT shows.
terminal() {
  local program=$1 text=$2 times=() peaks=()
  for try in $(seq 1 "$tries"); do
    local socket="startup-$$-$program-$try"
    sockets+=("$socket")
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "env PS1='$ ' sh"
    sleep 0.3
    local t0 t1 shown=""
    t0=$(date +%s%N)
    tmux -L "$socket" send-keys "exec env TERM=tmux-256color LANG=C.UTF-8 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null $bin/$program --audio=device" Enter
    for _ in $(seq 1 2000); do
      if tmux -L "$socket" capture-pane -p | grep -qF "$text"; then shown=1; break; fi
    done
    t1=$(date +%s%N)
    if [[ -z "$shown" ]]; then echo "$program: screen never showed" >&2; continue; fi
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')")
    sleep 2
    local pid
    pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')
    peaks+=("$(awk '/^VmHWM/ { print $2 }' /proc/"$pid"/status)")
    tmux -L "$socket" kill-server 2>/dev/null || true
  done
  summary "$program, terminal: command to first screen" ms "${times[@]}"
  summary "$program, terminal: peak memory (VmHWM)" KB "${peaks[@]}"
}

terminal kestrune "Simple Music Box"
terminal morvante "Blue Ruzave Waltz"
terminal taskilor "Viroriian Waltz"

times=()
for _ in $(seq 1 "$tries"); do
  t0=$(date +%s%N)
  "$bin/kestrune" --headless --keys=F10@0.1 >/dev/null 2>&1
  t1=$(date +%s%N)
  times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')")
done
summary "kestrune --headless --keys=F10@0.1, exec to exit" ms "${times[@]}"
