#!/usr/bin/env bash
# `cmake --install` into a scratch prefix (never the machine's own /usr), then what a user
# gets there: the commands run from the prefix and play as the build tree's do, the pages,
# desktop entries, icons, completion and documents are in their places and well formed.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION "FULL-SCREEN PROGRAMS" COMMAND...
# (the full-screen programs have a desktop entry and icons too)
set -u
build=$1
source_dir=$2
version=$3
read -r -a programs <<<"$4"
shift 4
commands=("$@")
icon_sizes=(16 24 32 48 64 128 192 256 512)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# The width and height a PNG's header gives.
png_size() { od -An -t u1 -j 16 -N 8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
# The colour of one pixel, as ImageMagick names it.
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

for command in "${commands[@]}"; do
  [[ -x "$prefix/bin/$command" ]] || fail "no bin/$command"
  if readelf -d "$prefix/bin/$command" | grep -Eq 'R(UN)?PATH'; then
    fail "bin/$command carries a library search path: $(readelf -d "$prefix/bin/$command" | grep -E 'R(UN)?PATH')"
  fi

  page=$prefix/share/man/man1/$command.1.gz
  if [[ ! -f "$page" ]]; then
    fail "no man1/$command.1.gz"
  elif ! zcat "$page" | cmp -s - "$source_dir/dist/man/$command.1"; then
    fail "man1/$command.1.gz is not the page's source"
  fi

  completion=$prefix/share/bash-completion/completions/$command
  if [[ ! -f "$completion" ]]; then
    fail "no bash-completion/completions/$command"
  elif ! bash -c "source '$completion' && complete -p $command" >/dev/null 2>&1; then
    fail "bash-completion/completions/$command does not set up completion for $command"
  fi

  # Run from the prefix: the release on --version, and a headless run giving the trace (and
  # the screen) the build tree's binary gives.
  first_line=$("$prefix/bin/$command" --version | head -n 1)
  [[ "$first_line" == "$command $version" ]] || fail "$command --version says \"$first_line\""
  case "$command" in
    kestrune) run=(--headless --keys=F6@0.5,F10@5 --screen-dump=screen.txt) ;;
    speaker) run=(--headless 'T180 L8 O3 CDEFGAB>C') ;;
    *) run=(--headless --screen-dump=screen.txt) ;;
  esac
  mkdir -p "$scratch/$command/built" "$scratch/$command/installed"
  (cd "$scratch/$command/built" && "$build/bin/$command" --trace=trace.tsv "${run[@]}" >/dev/null 2>&1 &&
    cd "$scratch/$command/installed" && "$prefix/bin/$command" --trace=trace.tsv "${run[@]}" >/dev/null 2>&1) ||
    fail "$command ${run[*]} did not end with status 0"
  if [[ ! -s "$scratch/$command/built/trace.tsv" ]]; then
    fail "$command: the build tree's run wrote no trace"
  elif ! diff -r "$scratch/$command/built" "$scratch/$command/installed" >/dev/null; then
    fail "$command: the installed program's trace or screen differs from the build tree's"
  fi
done

source "$(dirname "$0")/module_checks.sh"
check_modules "$prefix/bin" "the install"

for command in "${programs[@]}"; do
  entry=$prefix/share/applications/$command.desktop
  if [[ ! -f "$entry" ]]; then
    fail "no applications/$command.desktop"
  else
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $report"
    grep -qx "Exec=$command --window" "$entry" || fail "$command.desktop does not start $command --window"
    grep -qx "Icon=$command" "$entry" || fail "$command.desktop does not name the icon $command"
  fi

  for size in "${icon_sizes[@]}"; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$command.png
    if [[ ! -f "$icon" ]]; then
      fail "no icons/hicolor/${size}x${size}/apps/$command.png"
    elif [[ $(png_size "$icon") != "${size}x${size}" ]]; then
      fail "$icon is $(png_size "$icon"), not ${size}x${size}"
    fi
  done
done

zcat "$prefix/share/man/man7/speaker-music.7.gz" 2>/dev/null | cmp -s - "$source_dir/dist/man/speaker-music.7" ||
  fail "man7/speaker-music.7.gz missing or not the page's source"
# The README as written, with the documents and pictures its links point at beside it.
cmp -s "$prefix/share/doc/speaker-music/README.md" "$source_dir/README.md" ||
  fail "share/doc/speaker-music/README.md"
for doc in $(cd "$source_dir" && find docs -type f); do
  cmp -s "$prefix/share/doc/speaker-music/$doc" "$source_dir/$doc" || fail "share/doc/speaker-music/$doc"
done
for plot in kestrune-f3.svg morvante.svg taskilor.svg speaker-scale.svg; do
  grep -q '<svg ' "$prefix/share/doc/speaker-music/$plot" 2>/dev/null || fail "share/doc/speaker-music/$plot"
done
cmp -s "$prefix/share/doc/speaker-music/copyright" "$source_dir/LICENSE" || fail "share/doc/speaker-music/copyright"

# The icons are the programs' screens: KESTRUNE's shows its light grey title bar at the
# top and its blue field in the middle; a waltz player's its black screen, its cyan track
# on the right and its bright white bar on the left (the block is cut at half way).
declare -A expected=(
  [kestrune:0:0]="srgba(170,170,170,1)" [kestrune:128:128]="srgba(0,0,170,1)"
  [morvante:0:0]="srgba(0,0,0,1)" [morvante:250:136]="srgba(0,170,170,1)"
  [morvante:5:136]="srgba(255,255,255,1)"
  [taskilor:0:0]="srgba(0,0,0,1)" [taskilor:250:136]="srgba(0,170,170,1)"
  [taskilor:5:136]="srgba(255,255,255,1)")
for key in "${!expected[@]}"; do
  IFS=: read -r command x y <<<"$key"
  [[ " ${programs[*]} " == *" $command "* ]] || continue
  icon=$prefix/share/icons/hicolor/256x256/apps/$command.png
  [[ -f "$icon" ]] || continue
  got=$(pixel "$icon" "$x" "$y")
  [[ "$got" == "${expected[$key]}" ]] || fail "$command's icon at $x,$y is $got, not ${expected[$key]}"
done

[[ $failures -eq 0 ]] && echo "installed and ran from $prefix: ${commands[*]}"
[[ $failures -eq 0 ]]
