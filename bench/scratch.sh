# shellcheck shell=bash
# Sourced by the benchmarks from the repository's top folder, as `. bench/scratch.sh "$@"`:
# the build folder (the script's first argument, else build) in $build, and a scratch
# folder in $out that goes away however the script ends.
# shellcheck disable=SC2034  # $build is the sourcing script's
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
