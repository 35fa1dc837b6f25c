# Sourced by the CPU benchmarks: cpu_ns PID prints the CPU time every thread of process PID
# has run, in nanoseconds, from the scheduler's own counts.
cpu_ns() {
  local total=0 t run _
  for t in /proc/"$1"/task/*/schedstat; do
    read -r run _ < "$t" 2>/dev/null || continue
    total=$((total + run))
  done
  echo "$total"
}
