#!/usr/bin/env bash
# Every manual page passes mandoc's checker with nothing at warning level or above, and
# each command's page lists exactly the options its --help prints.
#   man_pages_test.sh MAN_SOURCE_DIR BIN_DIR COMMAND...
set -u
man_dir=$1
bin_dir=$2
shift 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in "$man_dir"/*.[1-9]; do
  report=$(mandoc -Tlint -W warning "$page" 2>&1)
  status=$?
  if [[ $status -ne 0 || -n "$report" ]]; then
    fail "mandoc -Tlint $page (status $status):"
    echo "$report"
  fi
done

# The options of --help: on each line that starts with two blanks and --, the first word
# and the words after it while each ends in a comma ("--help, --version").
help_options() {
  "$1" --help | awk '/^  --/ { i = 1; print $i; while ($i ~ /,$/) { i++; print $i } }' |
    grep -o -- '^--[a-z][a-z-]*' | sort -u
}
# The options of a page: the .It Fl items of its OPTIONS section.
page_options() {
  sed -n '/^\.Sh OPTIONS/,/^\.Sh /p' "$1" | sed -n 's/^\.It Fl \(-[a-z][a-z-]*\).*/-\1/p' | sort -u
}

for command in "$@"; do
  page=$man_dir/$command.1
  if [[ ! -f "$page" ]]; then
    fail "$command has no page $page"
    continue
  fi
  from_help=$(help_options "$bin_dir/$command")
  from_page=$(page_options "$page")
  if [[ -z "$from_help" ]]; then
    fail "$command --help lists no options"
  elif [[ "$from_help" != "$from_page" ]]; then
    fail "$command: the page's options differ from --help's (< help, > page):"
    diff <(echo "$from_help") <(echo "$from_page")
  fi
done

[[ $failures -eq 0 ]] && echo "pages checked: $(ls "$man_dir"/*.[1-9] | wc -l); commands: $*"
[[ $failures -eq 0 ]]
