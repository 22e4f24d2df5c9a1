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
# source, so one that no longer compiles still fails CI. Each unit-test
# executable runs as four shards of its cases, a process each, instead of a
# process per case (see twk_unit_test). lld links it (see TWK_LINKER).
unity=()
if [ "${TWK_UNITY_BUILD:-0}" = 1 ]; then
  unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 -DTWK_BUILD_BENCH=OFF -DTWK_TEST_SHARDS=4 -DTWK_LINKER=lld
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG")
fi
scripts/build.sh build "${unity[@]}"
# TWK_ALONGSIDE_TESTS (CI): a command run at the lowest priority beside the
# tests, from the end of the build on. The tests wait on the clock, the
# network and the browser for much of their time; the command takes the
# processor time they leave and yields it whenever they want it. Its failure
# fails this script once the tests have passed. It runs in a session of its
# own (so that it can be stopped as a whole), and where the scheduler groups
# processes by session (autogroups: most Linux kernels) a session competes as
# a whole with the tests' session, whatever its nice value: it took half of
# two cores from the tests. Its group's own nice value is set too. Its output
# goes to alongside.log, whose end is shown when it fails (among the tests'
# output it would scroll out of sight).
alongside=
stop_alongside() { if [ -n "$alongside" ]; then kill -- -"$alongside" 2>/dev/null || true; fi; }
if [ -n "${TWK_ALONGSIDE_TESTS:-}" ]; then
  setsid nice -n 19 bash -c "echo 19 2>/dev/null >/proc/self/autogroup || true; $TWK_ALONGSIDE_TESTS" >alongside.log 2>&1 &
  alongside=$!
fi
# The suites' files stay in one folder of this run, removed at its end: the
# temporary folders of cases that end abruptly (a browser killed on purpose, a
# log line written after its case removed its folder), and the configuration
# the program writes where the desktop keeps it (an autostart entry, its data
# folder). Without this, a run left its autostart entry in the person's own
# configuration, and a machine that runs the suites often filled its /tmp.
# The browsers of the page tests stay where setup.sh put them (the cache).
# Its name is short: the sockets the suites make in it must fit a socket's
# path (about a hundred bytes).
run_dir=$(mktemp -d /tmp/twk.XXXXXX)
mkdir -p "$run_dir/.config" "$run_dir/.data"
export TMPDIR="$run_dir" XDG_CONFIG_HOME="$run_dir/.config" XDG_DATA_HOME="$run_dir/.data"
trap 'stop_alongside; rm -rf "$run_dir"' EXIT
(cd build && ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300 -LE x11)
# The X11 suite: the real desktop layer against Xvfb, openbox and real
# applications, in one session of its own (its cases share the display).
tests/x11/session.sh ctest --test-dir build --output-on-failure --no-tests=error --timeout 900 -L x11
# A person's day on the X11 desktop: the program beside real applications,
# typed at through XTEST. The files share one session (its display, its
# keyboard focus and its clipboard), so they run one at a time.
if ls tests/x11/day/*.test.mjs >/dev/null 2>&1; then
  TWK_BIN="$PWD/build/tarnwick" tests/x11/session.sh node scripts/page-tests.mjs --one-at-a-time tests/x11/day/*.test.mjs
fi
if [ -d tests/e2e ] && ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  TWK_BIN="$PWD/build/tarnwick" node scripts/page-tests.mjs
fi
if [ -n "$alongside" ]; then
  echo "test: waiting for the work beside the tests"
  if ! wait "$alongside"; then
    alongside=
    tail -n 80 alongside.log
    echo "test: the work beside the tests failed (alongside.log)" >&2
    exit 1
  fi
  alongside=
  echo "test: the work beside the tests passed"
fi
