#!/usr/bin/env bash
# CPU used by the programs in their window under a private Xvfb (software OpenGL, so every
# frame is drawn by the CPU): KESTRUNE waiting for a key and MORVANTE playing, each over
# 10 s, every thread of the process counted. Prints one line per case.
#
#   bench/window_cpu.sh [--seconds=N] [--bin=DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=10
bin=build/bin
for arg in "$@"; do
  case "$arg" in
    --seconds=*) seconds=${arg#--seconds=} ;;
    --bin=*) bin=${arg#--bin=} ;;
    *) echo "usage: $0 [--seconds=N] [--bin=DIR]" >&2; exit 2 ;;
  esac
done
command -v Xvfb >/dev/null || { echo "Xvfb is needed (scripts/install-deps --test)" >&2; exit 3; }

# A display number well above where other servers look for a free one.
display=$((4000 + $$ % 20000))
ready=$(mktemp)
Xvfb ":$display" -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$ready" \
  >/dev/null 2>&1 &
xvfb=$!
program_pid=
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$ready"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$ready" ]] && break; sleep 0.1; done
[[ -s "$ready" ]] || { echo "Xvfb did not start on :$display" >&2; exit 3; }

# shellcheck source=bench/cpu_time.sh
. bench/cpu_time.sh

measure() {
  local name=$1 program=$2
  DISPLAY=":$display" SDL_AUDIODRIVER=dummy "$bin/$program" --window --audio=none \
    </dev/null >/dev/null 2>&1 &
  program_pid=$!
  sleep 2
  local before after
  before=$(cpu_ns "$program_pid")
  sleep "$seconds"
  after=$(cpu_ns "$program_pid")
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=
  awk -v n="$name" -v d=$((after - before)) -v s="$seconds" \
    'BEGIN { printf "%s: %.3f %% of one core\n", n, d / (s * 1e7) }'
}

measure "KESTRUNE waiting for a key, window" kestrune
measure "MORVANTE playing, window" morvante
