# Sourced by install_test.sh and package_test.sh, which define fail() and $scratch.
# check_modules BIN_DIR LABEL: the commands in BIN_DIR find the modules of their own tree
# (the sound device and the window are loaded only when a run uses them): speaker plays on
# SDL's disk driver, loading the sound device module from that tree, and a window asked for
# without a display is refused by the window module itself, not for want of the module.
check_modules() {
  local bin=$1 label=$2 out=$scratch/modules-$2
  mkdir -p "$out"
  (cd "$out" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sound.raw LD_DEBUG=libs \
     "$bin/speaker" --audio=device 'L64 C' >/dev/null 2>loader.log) ||
    fail "$label: speaker --audio=device on SDL's disk driver failed: $(grep -v '^ *[0-9]*:' "$out/loader.log")"
  [[ -s "$out/sound.raw" ]] || fail "$label: speaker --audio=device wrote no sound"
  local tree
  tree=$(cd "$bin/.." && pwd -P)
  grep -q "calling init: $tree/.*speaker-music/sound_device.so" "$out/loader.log" ||
    fail "$label: the sound device module was not loaded from $tree"
  local said status=0
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/kestrune" --window 2>&1 >/dev/null) || status=$?
  [[ $status -eq 3 && "$said" == "kestrune: no display:"* ]] ||
    fail "$label: kestrune --window without a display said \"$said\" (status $status)"
}
