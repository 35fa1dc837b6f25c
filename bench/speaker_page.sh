#!/usr/bin/env bash
# bench/speaker_page.sh: builds the site and measures the speaker page with long texts in
# headless Chromium (bench/speaker_page.mjs says what and how).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build web
cd web/test
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund >&2
fi
cd ../..
exec node bench/speaker_page.mjs
