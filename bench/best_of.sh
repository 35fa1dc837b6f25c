# Sourced by the benchmarks: best_of RUNS COMMAND... runs COMMAND RUNS times, its output
# thrown away, and prints the run of the shortest wall time as "SECONDS KILOBYTES
# CPU_SECONDS": its wall time (4 decimals), peak memory and user + system time (2
# decimals), the last two "-" where there is no /usr/bin/time (Debian package time).
best_of() {
  local runs=$1 best="" best_kb="-" best_cpu="-" times
  shift
  times=$(mktemp)
  for ((run = 0; run < runs; ++run)); do
    local start end took kb="-" cpu="-" user system
    start=$(date +%s.%N)
    if [[ -x /usr/bin/time ]]; then
      /usr/bin/time -o "$times" -f '%M %U %S' "$@" >/dev/null 2>&1 || true
      read -r kb user system < <(tail -1 "$times")
      cpu=$(printf '%.2f' "$(echo "$user + $system" | bc -l)")
    else
      "$@" >/dev/null 2>&1 || true
    fi
    end=$(date +%s.%N)
    took=$(printf '%.4f' "$(echo "$end - $start" | bc -l)")
    if [[ -z "$best" ]] || (( $(echo "$took < $best" | bc -l) )); then
      best=$took
      best_kb=$kb
      best_cpu=$cpu
    fi
  done
  rm -f "$times"
  echo "$best $best_kb $best_cpu"
}
