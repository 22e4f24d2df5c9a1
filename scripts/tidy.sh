#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over every .cpp of src/, tests/ and
# bench/ that the build compiles, in parallel on all cores this process may use
# (TIDY_JOBS overrides), and fails on any finding. Generated sources under the
# build folder are left out. Needs a configured build folder for its
# compile_commands.json. TIDY_CHECKS adds checks to the configured ones (for
# example the analyzer's, which CI leaves out for time).
#
# In a build folder configured as a unity build (CMAKE_UNITY_BUILD=ON), the
# whole tree is checked through the unity sources: each parses the heavy
# headers (GoogleTest, Beast, nlohmann) once for up to 16 of our files, which
# makes the pass about six times faster. A unity source lies in the build
# folder, where no .clang-tidy is found, so it is checked with the
# configuration of the folder its first file comes from, and findings in the
# files it includes are reported as findings in headers are.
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

unity=0
if [ $# -gt 0 ]; then
  files=("$@")
elif grep -q '/Unity/unity_[0-9]*_cxx\.cxx"' "$db"; then
  unity=1
  # The unity sources, and our sources kept out of them.
  mapfile -t files < <(grep -o '"file": "[^"]*"' "$db" | sed 's/^"file": "//; s/"$//' |
    grep -E "^$root/(src|tests|bench)/.*\.cpp$|/Unity/unity_[0-9]+_cxx\.cxx$" | sort -u)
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
if [ $unity = 1 ]; then
  echo "tidy: ${#files[@]} unity and single sources on $jobs jobs"
else
  echo "tidy: ${#files[@]} files on $jobs jobs"
fi
# One clang-tidy per file; its report is kept only when it found something.
extra=${TIDY_CHECKS:-}

# The checks a folder's own .clang-tidy adds to the root's (each such file
# inherits the root one), as one comma-separated list.
folder_checks() {
  local d=$1
  while [ "$d" != "$root" ] && [ "$d" != / ]; do
    if [ -f "$d/.clang-tidy" ]; then
      awk '/^Checks:/ { on = 1; next } on && /^  / { gsub(/[ ,]/, ""); printf "%s,", $0; next } { on = 0 }' \
        "$d/.clang-tidy"
      return
    fi
    d=$(dirname "$d")
  done
}

check_one() {
  local file=$1 log
  log="$out/$(printf %s "$file" | tr / _).log"
  local args=(-p "$dir" --quiet)
  local checks=$extra
  case $file in
    */Unity/unity_*_cxx.cxx)
      local first
      first=$(grep -m1 -o '^#include "[^"]*"' "$file" | sed 's/^#include "//; s/"$//')
      args+=(--config-file="$root/.clang-tidy" --header-filter='/(src|tests|bench)/.*\.(h|cpp)$')
      checks="-bugprone-suspicious-include,$(folder_checks "$(dirname "$first")")$checks"
      ;;
  esac
  [ -n "$checks" ] && args+=(--checks="${checks%,}")
  if ! "$tidy" "${args[@]}" "$file" >"$log" 2>&1; then
    mv "$log" "$log.failed"
  fi
}
export tidy dir out extra root
export -f folder_checks check_one
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c 'check_one "$1"' _ {}

status=0
for f in "$out"/*.failed; do
  [ -e "$f" ] || continue
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$f" || true
  status=1
done
count=$(find "$out" -name '*.failed' | wc -l)
echo "tidy: $count of ${#files[@]} files with findings, $(( $(date +%s) - start )) s"
exit $status
