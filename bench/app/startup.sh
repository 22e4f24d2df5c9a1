#!/usr/bin/env bash
# Cold start to serving: starts the whole program RUNS times (default 10) on a
# fresh data folder and reports the median and worst time from exec to the
# log line that says the pages are served (written after the setup step ran).
# Usage: bench/app/startup.sh [path/to/tarnwick] [runs]
set -euo pipefail
exec python3 "$(dirname "$0")/start_time.py" "${1:-build/tarnwick}" "${2:-10}" \
  --until "[host] serving pages" --name serving -- --no-browser --test-mode
