#!/usr/bin/env bash
# Runs the test command (or any command given) beside N busy processes, so a
# wait that only holds on a quiet machine shows itself. The busy processes are
# plain loops at normal priority in a session of their own; they end with the
# script, however it ends.
#
#   scripts/stress-tests.sh [-n N] [COMMAND ARGS...]
#     N: busy processes (default 6); COMMAND: default scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
n=6
if [ "${1:-}" = -n ]; then n=$2; shift 2; fi
[ $# -gt 0 ] || set -- scripts/test.sh
busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_busy EXIT
for _ in $(seq "$n"); do
  setsid yes >/dev/null &
  busy+=($!)
done
echo "stress: $n busy processes beside: $*" >&2
start=$(date +%s)
rc=0
"$@" || rc=$?
echo "stress: ended with $rc after $(( $(date +%s) - start )) s; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exit "$rc"
