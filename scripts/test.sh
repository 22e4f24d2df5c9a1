#!/usr/bin/env bash
# Builds everything and runs every test: the checks of the interface texts
# and page markup, the page modules' own tests, unit tests, fuzz drivers and
# peer tests through CTest, then the page tests in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
node scripts/check-i18n.mjs
node scripts/check-markup.mjs
node --test tests/js/
scripts/build.sh build
(cd build && ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300)
if [ -d tests/e2e ] && ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  TWK_BIN="$PWD/build/tarnwick" node --test --test-concurrency=2 tests/e2e/
fi
