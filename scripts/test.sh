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
# TWK_UNITY_BUILD=1 (CI, with no compiler cache to reuse) builds a few large
# units instead of many small ones: about a quarter of the compile time. It
# also keeps only line tables as debug information, enough for the file and
# line of a failure's stack trace: full debug information of the template-heavy
# units is about a third of their compile time. It builds unoptimised: -O1
# costs about 60% more compile time than -O0, and the tests pass unoptimised
# (the sanitizer pass runs them so, slower still). The
# benchmarks are not built there: CI's clang-tidy pass parses every benchmark
# source, so one that no longer compiles still fails CI.
unity=()
if [ "${TWK_UNITY_BUILD:-0}" = 1 ]; then
  unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 -DTWK_BUILD_BENCH=OFF
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG")
fi
scripts/build.sh build "${unity[@]}"
(cd build && ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300)
if [ -d tests/e2e ] && ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  TWK_BIN="$PWD/build/tarnwick" node --test --test-concurrency=2 tests/e2e/
fi
