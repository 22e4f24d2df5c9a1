#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over every .cpp of src/, tests/ and
# bench/ that the build compiles, in parallel on all cores this process may use
# (TIDY_JOBS overrides), and fails on any finding. Generated sources under the
# build folder are left out. Needs a configured build folder for its
# compile_commands.json. TIDY_CHECKS adds checks to the configured ones (for
# example the analyzer's, which CI leaves out for time).
# Usage: tidy.sh [build-dir] [file.cpp ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build}
shift || true
db=$dir/compile_commands.json
if [ ! -f "$db" ]; then
  echo "tidy: $db is missing; configure the build first (scripts/build.sh $dir)" >&2
  exit 2
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  # The sources the build compiles, ours only: src/, tests/ and bench/ of this
  # tree, never the generated ones under the build folder.
  mapfile -t files < <(grep -o '"file": "[^"]*"' "$db" | sed 's/^"file": "//; s/"$//' |
    grep -E "^$root/(src|tests|bench)/.*\.cpp$" | sort -u)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no sources found in $db" >&2
  exit 2
fi

jobs=${TIDY_JOBS:-$(nproc)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$(date +%s)
echo "tidy: ${#files[@]} files on $jobs jobs"
# One clang-tidy per file; its report is kept only when it found something.
extra=${TIDY_CHECKS:+--checks=$TIDY_CHECKS}
export tidy dir out extra
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c '
  log="$out/$(printf %s "$1" | tr / _).log"
  if ! "$tidy" -p "$dir" --quiet $extra "$1" >"$log" 2>&1; then
    mv "$log" "$log.failed"
  fi' _ {}

status=0
for f in "$out"/*.failed; do
  [ -e "$f" ] || continue
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$f" || true
  status=1
done
count=$(find "$out" -name '*.failed' | wc -l)
echo "tidy: $count of ${#files[@]} files with findings, $(( $(date +%s) - start )) s"
exit $status
