#!/usr/bin/env bash
# Runs the browser tests against the built program (TALLYCARD_BIN, else
# build/tallycard) in Debian's chromium (TALLYCARD_CHROMIUM, else from PATH).
# Installs nothing: run `npm ci` in tests/browser once (scripts/deps.sh does).
# Screenshots go to build/screenshots/ (or TALLYCARD_SCREENSHOTS).
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  echo "tests/browser: playwright-core is not installed; run: (cd tests/browser && npm ci)" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
exec node --test \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=./summary.mjs --test-reporter-destination=stdout \
  page.test.mjs
