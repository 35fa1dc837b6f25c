#!/usr/bin/env bash
# The long fuzz run: every target for SECONDS (default 1800), all at once, each growing the
# corpus that ./test's short runs start from (build-fuzz/corpus/). Builds the fuzz preset
# first. Its figures (inputs run, speed, coverage, findings) go in bench/README.md.
#   fuzz/long-run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
scripts/build fuzz
start=$(date +%s)
status=0
fuzz/run.sh "$seconds" 5 || status=$?
echo "long run: $(( $(date +%s) - start )) s of wall time, $(nproc) cores"
exit $status
