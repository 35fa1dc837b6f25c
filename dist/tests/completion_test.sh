#!/usr/bin/env bash
# The bash completion, as bash calls it: COMP_LINE and COMP_POINT for a line typed so far,
# with bash's default word breaks (which split at '=' and ':'), and COMPREPLY compared with
# what a user must be offered; with the built commands, that it offers the options and the
# --export endings their --help lists.
#   completion_test.sh COMPLETION_FILE [BIN_DIR]
set -u
source "$1"
bin_dir=${2:+$(realpath "$2")}
compopt() { :; }  # only meaningful inside a real completion
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch take.wav TAKE.FLAC take.flac.txt notes.txt tune.mid
mkdir takes

failures=0
# check LINE BREAKS EXPECTED...: the completions offered at the end of LINE.
check() {
  local line=$1 breaks=$2
  shift 2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDBREAKS=$breaks
  COMPREPLY=()
  _speaker_music
  local got expected
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  expected=$(printf '%s\n' "$@" | sort)
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: \"$line\" (word breaks \"$breaks\")"
    echo "  expected: $(echo $expected)"
    echo "  got:      $(echo $got)"
    failures=$((failures + 1))
  fi
}

default_breaks=$' \t\n"\'><=;|&(:'
plain_breaks=$' \t\n'  # a user may take '=' out of the breaks

for breaks in "$default_breaks" "$plain_breaks"; do
  check "kestrune --au" "$breaks" --audio= --audio-buffer=
  check "morvante --ver" "$breaks" --version
  check "taskilor --window --h" "$breaks" --headless --help
  check "kestrune --s" "$breaks" --screen-dump= --speaker=
done

# With bash's default breaks: the value after '='.
check "kestrune --audio=" "$default_breaks" auto device none
check "kestrune --audio=d" "$default_breaks" device
check "kestrune --speaker=" "$default_breaks" ideal cone piezo
check "speaker --speaker=p" "$default_breaks" piezo
check "kestrune --keys=F1" "$default_breaks" F1@ F10@ F11@ F12@
check "kestrune --keys=F6@0.5,Ctrl+F1" "$default_breaks" F6@0.5,Ctrl+F1@ F6@0.5,Ctrl+F10@ \
  F6@0.5,Ctrl+F11@ F6@0.5,Ctrl+F12@
check "kestrune --keys=F6@0.5,pg" "$default_breaks" F6@0.5,PgUp@ F6@0.5,PgDn@
check "kestrune --keys=F6@0." "$default_breaks"
check "kestrune --export=" "$default_breaks" take.wav TAKE.FLAC tune.mid takes/
check "kestrune --export=t" "$default_breaks" take.wav takes/ tune.mid
check "kestrune --trace=n" "$default_breaks" notes.txt
check "kestrune --plot=n" "$default_breaks" notes.txt
check "kestrune --p" "$default_breaks" --plot=
check "kestrune --screen-dump=take" "$default_breaks" take.wav take.flac.txt takes/
check "kestrune --volume=5" "$default_breaks"

# Without '=' among the breaks: the whole word.
check "kestrune --audio=n" "$plain_breaks" --audio=none
check "morvante --speaker=c" "$plain_breaks" --speaker=cone
check "kestrune --keys=Alt+x" "$plain_breaks" --keys=Alt+x@
check "kestrune --export=T" "$plain_breaks" --export=TAKE.FLAC

# speaker: its own options, --file's names (and - for standard input), and nothing once a
# lone -- has begun the MusicStrings.
check "speaker --" "$default_breaks" --let --file= --quiet --headless --audio= --audio-buffer= \
  --volume= --speaker= --export= --rate= --trace= --plot= --help --version -- \
  --import= --track= --channel= --chords=
check "speaker --f" "$default_breaks" --file=
check "speaker --w" "$default_breaks"
check "kestrune --l" "$default_breaks"
check "speaker --file=" "$default_breaks" - take.wav TAKE.FLAC take.flac.txt notes.txt tune.mid takes/
check "speaker --file=n" "$default_breaks" notes.txt
check "speaker --file=n" "$plain_breaks" --file=notes.txt
check "speaker --headless -- --h" "$default_breaks"
# speaker --import: MIDI files and folders; --export also takes its tune files; --chords.
check "speaker --import=" "$default_breaks" tune.mid takes/
check "speaker --export=" "$default_breaks" take.wav TAKE.FLAC take.flac.txt notes.txt tune.mid takes/
check "kestrune --export=n" "$default_breaks"
check "speaker --chords=" "$default_breaks" top arpeggio
check "/usr/bin/speaker --ver" "$default_breaks" --version

# A value as the next word, as every command takes it: offered as after "=", without the
# option, whatever the word breaks.
for breaks in "$default_breaks" "$plain_breaks"; do
  check "kestrune --speaker " "$breaks" ideal cone piezo
  check "speaker --audio d" "$breaks" device
  check "morvante --headless --export t" "$breaks" take.wav takes/ tune.mid
  check "speaker --file n" "$breaks" notes.txt
  check "speaker --file " "$breaks" - take.wav TAKE.FLAC take.flac.txt notes.txt tune.mid takes/
  check "taskilor --keys F6@0.5,pg" "$breaks" F6@0.5,PgUp@ F6@0.5,PgDn@
  check "speaker --plot n" "$breaks" notes.txt
  check "kestrune --volume " "$breaks"
  check "speaker --let " "$breaks"
  # A flag takes no value: the next word is an option again.
  check "kestrune --headless --s" "$breaks" --screen-dump= --speaker=
done

# offered LINE: what the completion offers at the end of LINE, one a line, sorted.
offered() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMP_WORDBREAKS=$plain_breaks
  COMPREPLY=()
  _speaker_music
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

if [[ -n "$bin_dir" ]]; then
  for command in kestrune morvante taskilor speaker; do
    help=$("$bin_dir/$command" --help)
    # The options of --help, each as the completion offers it: "--trace=" for one whose
    # value follows "=", "--let" for one written with its value after a blank, a flag bare.
    from_help=$(echo "$help" | awk '/^  --/ { i = 1; print $i; while ($i ~ /,$/) { i++; print $i } }' |
      sed -E 's/,$//; s/^(--[a-z-]+)=.*/\1=/' | sort -u)
    from_completion=$(offered "$command --" | grep -vx -- '--')
    if [[ "$from_help" != "$from_completion" ]]; then
      echo "FAIL: $command: the completion's options differ from --help's (< help, > completion):"
      diff <(echo "$from_help") <(echo "$from_completion")
      failures=$((failures + 1))
    fi
    # The endings --export names in --help are the files offered for it, and no others.
    endings=$(echo "$help" | awk '/^  --export/ { on = 1; print; next } /^  --/ { on = 0 } on' |
      grep -o '\.[a-z][a-z0-9]*' | sort -u)
    for ending in .wav .flac .mid .midi .mp3 .ogg .svg .txt .aiff $endings; do touch "x$ending"; done
    expected=$(for ending in $endings; do echo "x$ending"; done | sort)
    got=$(offered "$command --headless --export x" | grep -v /)
    if [[ -z "$endings" || "$got" != "$expected" ]]; then
      echo "FAIL: $command: --export offers $(echo $got), --help names $(echo $endings)"
      failures=$((failures + 1))
    fi
    rm -f x.*
  done
fi

[[ $failures -eq 0 ]] && echo "all completions as expected"
[[ $failures -eq 0 ]]
