#!/usr/bin/env bash
# Every manual page passes mandoc's checker with nothing at warning level or above, and
# each command's page says what its --help and the command itself do: the same options,
# the same ones taking a value, a value as the next argument, the same ones that may be
# given twice (and these are the ones the command takes twice), the same usage.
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

# The options of --help that take a value: "--trace=FILE", "--let NAME=VALUE".
help_valued() {
  "$1" --help | awk '/^  --[a-z-]+(=| [A-Z])/ { print $1 }' | sed 's/=.*//' | sort -u
}
# The options of a page that take one: ".It Fl -trace Ns = Ns ...", ".It Fl -let Ar ...".
page_valued() {
  sed -n '/^\.Sh OPTIONS/,/^\.Sh /p' "$1" |
    sed -n 's/^\.It Fl \(-[a-z][a-z-]*\) \(Ns =\|Ar \).*/-\1/p' | sort -u
}
# The options --help says may be given again: its row says "repeatable" or "may be given".
help_repeatable() {
  "$1" --help | awk '/^  --/ { name = $1 } /repeatable|may be given/ { print name }' |
    sed 's/=.*//; s/,$//' | sort -u
}
# The options a page says may be given again: their item says "more than once" or "may be
# given".
page_repeatable() {
  sed -n '/^\.Sh OPTIONS/,/^\.Sh /p' "$1" |
    awk '/^\.It Fl / { name = $3 } /more than once|may be given/ && name != "" { print "-" name }' | sort -u
}
# The options a command itself takes twice: giving one twice is not "given twice". Each is
# given with two values that go together; the line then fails on something else, before
# any run.
repeatable_by_command() {
  local command=$1 option
  declare -A values=([--audio]="none none" [--audio-buffer]="512 512" [--volume]="50 50"
    [--speaker]="cone cone" [--keys]="F1@1 F1@2" [--export]="a.wav b.mid" [--rate]="8000 8000"
    [--trace]="t1 t2" [--plot]="p1.svg p2.svg" [--screen-dump]="d1 d2" [--let]="A=1 B=2"
    [--file]="f1 f2" [--import]="a.mid b.mid" [--track]="1 2" [--channel]="1 2" [--chords]="top top")
  for option in $(help_options "$command"); do
    [[ "$option" == --help || "$option" == --version ]] && continue
    local words=("$option" "$option")
    if [[ -n "${values[$option]:-}" ]]; then
      read -r first second <<<"${values[$option]}"
      words=("$option=$first" "$option=$second")
    fi
    if ! "$command" "${words[@]}" </dev/null 2>&1 >/dev/null | grep -q "given twice"; then
      echo "$option"
    fi
  done | sort -u
}
# The options a page's sentence "An option given twice is an error, but for ..." names.
named_exceptions() {
  awk '/^An option given twice is an error, but for/ { on = 1; next }
       on && /^\.Fl / { print "-" $2 }
       on && !/^\./ && /\.$/ { on = 0 }' "$1" | sort -u
}

all_repeatable=""
for command in "$@"; do
  page=$man_dir/$command.1
  [[ -f "$page" ]] || continue
  binary=$bin_dir/$command
  same() {  # same WHAT A B
    if [[ "$2" != "$3" ]]; then
      fail "$command: $1 differ (< first, > second):"
      diff <(echo "$2") <(echo "$3")
    fi
  }
  same "the options taking a value in --help and the page" "$(help_valued "$binary")" "$(page_valued "$page")"
  from_command=$(repeatable_by_command "$binary")
  same "the options the command takes twice and those --help says may repeat" \
    "$from_command" "$(help_repeatable "$binary")"
  same "the options the command takes twice and those the page says may repeat" \
    "$from_command" "$(page_repeatable "$page")"
  all_repeatable+="$from_command"$'\n'
  "$binary" --help | grep -q "after = or as the next argument" || fail "$command --help: no word of a value as the next argument"
  grep -q "or as the next argument" "$page" || fail "$page: no word of a value as the next argument"
  # The usage line's repeatable parts ("[--let NAME=VALUE]...") are so in the SYNOPSIS.
  usage=$("$binary" --help | grep -i '^usage:')
  synopsis=$(mandoc -Tascii "$page" | col -b | sed -n '/^SYNOPSIS/,/^[A-Z]/p' | tr -s ' \n' '  ')
  for part in $(echo "$usage" | grep -o '\[--[a-z-]*[^]]*\]\.\.\.' | grep -o '^\[--[a-z-]*'); do
    grep -qE "\\$part[^]]*\]\.\.\." <<<"$synopsis" || fail "$page: SYNOPSIS lacks $part...]... as in: $usage"
  done
done

# speaker-music(7), and speaker(1) for its own options, name exactly the options that may
# be given twice.
music_page=$man_dir/speaker-music.7
expected=$(echo "$all_repeatable" | grep . | sort -u)
if [[ "$(named_exceptions "$music_page")" != "$expected" ]]; then
  fail "$music_page names other options than those taken twice (< page, > commands):"
  diff <(named_exceptions "$music_page") <(echo "$expected")
fi
if [[ " $* " == *" speaker "* ]]; then
  from_speaker=$(repeatable_by_command "$bin_dir/speaker")
  if [[ "$(named_exceptions "$man_dir/speaker.1")" != "$from_speaker" ]]; then
    fail "speaker.1 names other options than speaker takes twice: $(named_exceptions "$man_dir/speaker.1" | xargs)"
  fi
  # A failed run writes no output: every output option of --help is named there.
  outputs=$("$bin_dir/speaker" --help | awk '/^  --[a-z-]+=FILE/ { print $1 }' | sed 's/=.*//' |
    grep -vx -- --file | sort -u)
  named=$(awk '/^A run that fails/ { on = 1; next } /^\.(Pp|Sh)/ { on = 0 } on && /^\.Fl / { print "-" $2 }' \
    "$man_dir/speaker.1" | sort -u)
  if [[ "$outputs" != "$named" ]]; then
    fail "speaker.1: \"A run that fails\" names $(echo $named), the outputs are $(echo $outputs)"
  fi
fi

[[ $failures -eq 0 ]] && echo "pages checked: $(ls "$man_dir"/*.[1-9] | wc -l); commands: $*"
[[ $failures -eq 0 ]]
