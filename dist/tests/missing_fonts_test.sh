#!/usr/bin/env bash
# An installed program looks for the window's fonts where Debian keeps them. With a font
# package's folder hidden (an empty tmpfs mounted over it in a mount namespace of this
# test's own, so the machine's fonts stay as they are), --window ends with status 3 and one
# line naming the package to install. Skipped (status 77) where mount namespaces are not
# allowed.
#   missing_fonts_test.sh BUILD_DIR COMMAND...
set -u
build=$1
shift
if ! unshare --mount --map-root-user true 2>/dev/null && ! unshare --mount true 2>/dev/null; then
  echo "SKIP: no mount namespace may be made here (unshare --mount)"
  exit 77
fi
namespace=(unshare --mount)
unshare --mount true 2>/dev/null || namespace=(unshare --mount --map-root-user)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log"
  echo "FAIL: cmake --install"
  exit 1
}

failures=0
# hidden FOLDER PACKAGE COMMAND: COMMAND --window with FOLDER empty.
hidden() {
  local folder=$1 package=$2 command=$3
  local err=$scratch/err
  # A display name is enough: the fonts are looked for before the display is opened,
  # and a run that found them would fail differently, on the display that is not there.
  "${namespace[@]}" sh -c 'mount -t tmpfs none "$1" && shift && exec "$@"' sh "$folder" \
    env DISPLAY=:65535 "$scratch/prefix/bin/$command" --window >/dev/null 2>"$err" </dev/null
  local status=$?
  local lines
  lines=$(wc -l <"$err")
  if [[ $status -ne 3 || $lines -ne 1 ]] || ! grep -q "package $package" "$err"; then
    echo "FAIL: $command --window without $folder: status $status, $lines lines on stderr (want 3, 1 naming package $package):"
    cat "$err"
    failures=$((failures + 1))
  fi
}
for command in "$@"; do
  hidden /usr/share/consolefonts console-setup-linux "$command"
  hidden /usr/share/unifont unifont "$command"
done
[[ $failures -eq 0 ]] && echo "each of $* names the missing font package"
[[ $failures -eq 0 ]]
