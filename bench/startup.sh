#!/usr/bin/env bash
# Start-up time and peak memory of the programs:
#  - in a real terminal (a detached 80x25 tmux pane with a shell waiting): from just before
#    the command is typed into the pane to the first capture that shows the program's
#    screen (the capture polls every few milliseconds, so the figure is a little high);
#    then the peak resident memory (VmHWM) after 2 s of running, SDL audio device on;
#  - headless: the whole run of KESTRUNE told to quit at once (F10 at 0.1 s of virtual time), exec to exit;
#  - the libraries each kind of run maps (LD_DEBUG=libs): headless runs, exports and
#    --version load neither the sound device's nor the window's;
#  - speaker's one-note export against sox making the same tone, and speaker --version
#    against a C++ program that only prints a string, run by turns (build/bench/paired_runs, exec
#    to exit, pair by pair: the machine's load moves both alike).
# Best and median of N tries each (the paired runs: 5 times N pairs).
#   bench/startup.sh [--tries=N] [--bin=DIR] [--no-terminal]
set -euo pipefail
cd "$(dirname "$0")/.."
tries=10
bin=build/bin
with_terminal=1
for arg in "$@"; do
  case "$arg" in
    --tries=*) tries=${arg#--tries=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    --no-terminal) with_terminal="" ;;
    *) echo "usage: $0 [--tries=N] [--bin=DIR] [--no-terminal]" >&2; exit 2 ;;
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

if [[ -n "$with_terminal" ]]; then
  terminal kestrune "Simple Music Box"
  terminal morvante "Blue Ruzave Waltz"
  terminal taskilor "Viroriian Waltz"
fi

times=()
for _ in $(seq 1 "$tries"); do
  t0=$(date +%s%N)
  "$bin/kestrune" --headless --keys=F10@0.1 >/dev/null 2>&1
  t1=$(date +%s%N)
  times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')")
done
summary "kestrune --headless --keys=F10@0.1, exec to exit" ms "${times[@]}"

scratch=$(mktemp -d)
trap 'cleanup; rm -rf "$scratch"' EXIT

# libraries LABEL COMMAND...: how many shared objects the run maps, and those of the sound
# device, the window and the file formats among them.
libraries() {
  local label=$1
  shift
  (cd "$scratch" && LD_DEBUG=libs "$@" >/dev/null 2>"$scratch/loader.log") || true
  local objects
  objects=$(grep -oE 'calling init: [^ ]+' "$scratch/loader.log" | sed 's/.*\///' | sort -u)
  local lazy
  lazy=$(grep -E '^(libSDL2|libpulse|libasound|libX11\.|libwayland-client|libsndfile|libsmf|libglib|libtinfo)|^[a-z_]+\.so$' \
    <<<"$objects" | tr '\n' ' ' || true)
  printf '%-44s %2d shared objects%s\n' "$label" "$(wc -l <<<"$objects")" "${lazy:+, among them $lazy}"
}
libraries "speaker --version" "$bin/speaker" --version
libraries "speaker --headless --export=a.wav \"L4 A\"" "$bin/speaker" --headless --export=a.wav "L4 A"
libraries "speaker --headless --export=a.flac \"L4 A\"" "$bin/speaker" --headless --export=a.flac "L4 A"
libraries "kestrune --headless --keys=F10@0.1" "$bin/kestrune" --headless --keys=F10@0.1
libraries "speaker --audio=device (SDL's disk driver)" env SDL_AUDIODRIVER=disk \
  SDL_DISKAUDIOFILE="$scratch/sound.raw" "$bin/speaker" --audio=device "L64 C"

paired=$bin/../bench/paired_runs
if [[ ! -x "$paired" ]]; then
  echo "paired runs skipped: $paired is not built (./test builds build/bench/)" >&2
  exit 0
fi
if command -v sox >/dev/null; then
  echo "one-note export, speaker against sox, by turns:"
  (cd "$scratch" && "$paired" --runs=$((5 * tries)) "$bin/speaker" --headless --export=a.wav "L4 A" :: \
    sox -n -r 48000 b.wav synth 0.25 square 440) | sed 's/^/  /'
else
  echo "sox is not installed (scripts/install-deps --test): no export comparison" >&2
fi
printf '#include <iostream>\n#include <string>\nint main() { std::cout << std::string("1.0.0") << std::endl; }\n' \
  >"$scratch/prints.cpp"
if c++ -O2 "$scratch/prints.cpp" -o "$scratch/prints" 2>/dev/null; then
  echo "speaker --version, against a C++ program that only prints a string, by turns:"
  "$paired" --runs=$((5 * tries)) "$bin/speaker" --version :: "$scratch/prints" | sed 's/^/  /'
fi
