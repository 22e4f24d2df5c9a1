#!/usr/bin/env bash
# Builds and starts Tarnwick AI. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
scripts/install-desktop-entry.sh
exec build/tarnwick "$@"
