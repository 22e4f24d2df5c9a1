#!/usr/bin/env bash
# Cold start to "model-ready" with every registered setup step, as a whole
# process: starts the program RUNS times (default 10) on a fresh data folder
# and a private session bus (so the tray item is exported as on a desktop),
# times exec to the log line written right after the last setup step
# ("model-ready" is emitted by that step), then after IDLE seconds (default
# 10) reads its resident memory and thread count. Reports medians.
# Usage: bench/app/model_ready.sh [path/to/tarnwick] [runs] [idle seconds]
set -euo pipefail
exec python3 "$(dirname "$0")/start_time.py" "${1:-build/tarnwick}" "${2:-10}" \
  --until "[app] setup steps run in order:" --name model-ready --bus --idle "${3:-10}" -- --no-browser
