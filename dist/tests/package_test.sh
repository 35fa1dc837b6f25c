#!/usr/bin/env bash
# The Debian package: cpack makes it from the build tree into a scratch folder; lintian
# finds no error or warning in it; its dependencies name the libraries dpkg-shlibdeps
# finds and the window's font packages; unpacked with dpkg-deb -x into a scratch root
# (never installed on this machine), each command runs from there: --version, and a
# headless run whose trace equals the build tree's.
#   package_test.sh BUILD_DIR VERSION COMMAND...
set -u
build=$1
version=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$(ls "$scratch"/out/speaker-music_"$version"_*.deb 2>/dev/null | head -n 1)
if [[ -z "$deb" ]]; then
  ls -R "$scratch/out"
  echo "FAIL: no speaker-music_${version}_*.deb"
  exit 1
fi

# lintian warns that it runs as root; the tags are what count.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || {
  fail "lintian:"
  cat "$scratch/lintian.log"
}

depends=$(dpkg-deb -f "$deb" Depends)
for package in console-setup-linux unifont libsdl2-2.0-0 libsndfile1 libtinfo6 libc6 librsvg2-2 libcairo2; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for command in "$@"; do
  program=$root/usr/bin/$command
  if [[ ! -x "$program" ]]; then
    fail "no usr/bin/$command in the package"
    continue
  fi
  [[ -f "$root/usr/share/man/man1/$command.1.gz" ]] || fail "no man page for $command in the package"
  first_line=$("$program" --version | head -n 1)
  [[ "$first_line" == "$command $version" ]] || fail "$command --version says \"$first_line\""
  "$program" --version | sed -n 2p | grep -Eq '^(ncurses .*, )?SDL .*, libsndfile ' ||
    fail "$command --version names no library versions: $("$program" --version)"
  case "$command" in
    kestrune) run=(--headless --keys=F6@0.5,F10@5) ;;
    speaker) run=(--headless 'T180 L8 O3 CDEFGAB>C') ;;
    *) run=(--headless) ;;
  esac
  mkdir -p "$scratch/$command"
  (cd "$scratch/$command" &&
    "$build/bin/$command" --trace=built.tsv "${run[@]}" >/dev/null 2>&1 &&
    "$program" --trace=packaged.tsv "${run[@]}" >/dev/null 2>&1) ||
    fail "$command ${run[*]} did not end with status 0"
  if [[ ! -s "$scratch/$command/built.tsv" ]]; then
    fail "$command: the build tree's run wrote no trace"
  elif ! cmp -s "$scratch/$command/built.tsv" "$scratch/$command/packaged.tsv"; then
    fail "$command: the packaged program's trace differs from the build tree's"
  fi
done

source "$(dirname "$0")/module_checks.sh"
check_modules "$root/usr/bin" "the package"

[[ $failures -eq 0 ]] && echo "$(basename "$deb"): lintian clean, ran from the unpacked root: $*"
[[ $failures -eq 0 ]]
