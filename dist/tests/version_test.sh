#!/usr/bin/env bash
# --version: the release from the CMake project on the first line, then the versions of
# the libraries the program runs with, which here are the ones pkg-config found.
#   version_test.sh BIN_DIR VERSION LIBRARY_LINE COMMAND...
set -u
bin=$1
version=$2
libraries=$3
shift 3
failures=0
for command in "$@"; do
  expected=$(printf '%s %s\n%s' "$command" "$version" "$libraries")
  got=$("$bin/$command" --version)
  status=$?
  if [[ $status -ne 0 || "$got" != "$expected" ]]; then
    echo "FAIL: $command --version (status $status):"
    diff <(echo "$expected") <(echo "$got")
    failures=$((failures + 1))
  fi
  # It wins over anything else on the line, as --help does.
  got=$("$bin/$command" --window --no-such-option --version | head -n 1)
  [[ "$got" == "$command $version" ]] || {
    echo "FAIL: $command --version after other options says \"$got\""
    failures=$((failures + 1))
  }
done
[[ $failures -eq 0 ]] && echo "versions as expected: $*"
[[ $failures -eq 0 ]]
