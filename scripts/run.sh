#!/usr/bin/env bash
# Builds and starts Tarnwick AI. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/tarnwick "$@"
