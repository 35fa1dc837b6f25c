#!/usr/bin/env bash
# bench/web_pages.sh: builds the site and measures its pages in headless Chromium
# (bench/web_pages.mjs says what and how).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build web
cd web/test
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  npm ci --no-audit --no-fund >&2
fi
cd ../..
exec node bench/web_pages.mjs
