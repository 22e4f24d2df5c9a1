#!/usr/bin/env bash
# The formatting gate: every C++ file of src/, tests/ and bench/ must already
# be as clang-format (root .clang-format) writes it. Fix with
#   clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
  echo "format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
"$fmt" --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files clean"
