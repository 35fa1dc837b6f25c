#!/usr/bin/env bash
# The speaker models as the documents give them are the models as built: speaker-music.7
# and docs/sound.md carry exactly what speaker_curves prints from the models, and the build's
# picture is an SVG with both curves.
#   speaker_curves_test.sh SPEAKER_CURVES SOURCE_DIR SVG
set -u
tool=$1
source_dir=$2
svg=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# contains FILE TEXT: whether FILE holds TEXT as a run of whole lines.
contains() {
  python3 - "$1" "$2" <<'PY'
import sys
whole = open(sys.argv[1], encoding='utf-8').read()
sys.exit(0 if sys.argv[2] in whole else 1)
PY
}

manual=$("$tool" manual) || fail "speaker_curves manual failed"
markdown=$("$tool" markdown) || fail "speaker_curves markdown failed"
contains "$source_dir/dist/man/speaker-music.7" "$manual" ||
  fail "speaker-music.7 does not carry what 'speaker_curves manual' prints; paste it in"
contains "$source_dir/docs/sound.md" "$markdown" ||
  fail "docs/sound.md does not carry what 'speaker_curves markdown' prints; paste it in"

[[ -s "$svg" ]] || fail "no picture at $svg"
if [[ -s "$svg" ]]; then
  head -c 5 "$svg" | grep -q '^<svg' || fail "$svg is no SVG"
  [[ $(grep -c '<path ' "$svg") -eq 4 ]] || fail "$svg: expected two curves and their two designs"
  grep -q 'cone:' "$svg" && grep -q 'piezo:' "$svg" || fail "$svg: a model is not named"
fi
[[ $failures -eq 0 ]] && echo "speaker models: documents and picture agree with the models"
[[ $failures -eq 0 ]]
