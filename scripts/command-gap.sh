#!/usr/bin/env bash
# Prints the front-end commands that no subsystem registers yet, grouped by
# the subsystem folder that owns their body, then how many are missing.
# The list of all commands lives in src/core/commands/catalogue.cpp; the
# program compares its own command table with it.
#   scripts/command-gap.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
  echo "no build in $build_dir: run scripts/build.sh first" >&2
  exit 1
fi
cmake --build "$build_dir" --target tarnwick -j 3 >/dev/null
"$build_dir/tarnwick" --unregistered-commands |
  awk '{ by[$3] = by[$3] sprintf("  %-32s %s\n", $1, $2); n[$3]++; total++ }
       END {
         for (o in by) printf "%s (%d):\n%s", o, n[o], by[o]
         printf "%d of 143 commands are not registered yet\n", total
       }'
