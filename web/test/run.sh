#!/usr/bin/env bash
# The web pages' tests: builds the site and the native programs and tools they are held
# against, installs the test tooling from the committed lock file (npm ci: puppeteer-core,
# which downloads no browser) and runs the tests in Debian's headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build default kestrune morvante taskilor speaker raster_reference
scripts/build web
cd web/test
# Again only when the lock file has changed since the last install.
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund >&2
fi
exec node --test --test-concurrency=1 "$@" ./*.test.mjs
