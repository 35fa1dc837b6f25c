#!/usr/bin/env bash
# scripts/check-sources on a small tree of its own: each breach is reported at its line,
# and the same tree without them passes.
#   check_sources_test.sh CHECKER
set -euo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree"
git init -q .
mkdir -p common platform/headless services app speaker musicbox tests
write() { printf '%s\n' "${@:2}" > "$1"; }
write common/a.h '#pragma once'
write platform/host.h '#include "common/a.h"'
write platform/headless/headless_host.h '#include "platform/host.h"'
write services/music.h '#include "platform/host.h"' '#include "common/a.h"'
write services/music_test.cpp '#include "platform/headless/headless_host.h"' '#include "tests/support/x.h"'
write platform/fixture_main.cpp '#include "tests/support/x.h"'
write app/launcher.h '#include "services/music.h"' '#include "platform/headless/headless_host.h"'
write speaker/player.h '#include "app/launcher.h"' '#include "beside.h"'
write musicbox/kestrune.h '#include "speaker/player.h"'
write tests/program_run.h '#include "musicbox/kestrune.h"'
write notes.md 'a' '========' '<<<<<<<<C>>>>>>>>'
git add -A
"$checker" "$tree" > clean.out || { cat clean.out; echo "a clean tree failed"; exit 1; }

# One breach of each rule.
write app/web_main.cpp '#include <cstdio>' '#include "speaker/player.h"'
write platform/line.h '#include "services/music.h"'
write common/b.h '#include "platform/host.h"'
write platform/headless/headless_host.cpp '#include "tests/support/x.h"'
write services/screen.cpp '#include "platform/host.h"' '#include "platform/headless/headless_host.h"'
write README.md 'text' '<<<<<<< HEAD' 'ours' '=======' 'theirs' '>>>>>>> main'
git add -A
status=0
"$checker" "$tree" > breaches.out || status=$?
cat breaches.out
[[ $status -eq 1 ]] || { echo "the checker exited $status, not 1"; exit 1; }
expected="README.md:2: a conflict marker
README.md:4: a conflict marker
README.md:6: a conflict marker
app/web_main.cpp:2: app/ includes speaker/player.h, from the layer above it
common/b.h:1: common/ includes platform/host.h, from the layer above it
platform/headless/headless_host.cpp:1: tests/support/x.h, test support, in code that is no test
platform/line.h:1: platform/ includes services/music.h, from the layer above it
services/screen.cpp:2: a service includes platform/headless/headless_host.h; of platform/ only platform/host.h"
diff <(sort breaches.out) <(sort <<<"$expected")
