#!/usr/bin/env bash
# Runs the program on a fresh data folder with the main window shown, its
# browser given a debugging port for this run only (debug_port.sh; needs
# root), waits SETTLE seconds, then traces the browser at rest for SECONDS
# (rest_trace.mjs). With `hidden`, the main window is first hidden to the
# tray by its close button.
#
# Usage: tests/x11/session.sh bench/app/rest_trace.sh [build/tarnwick] [seconds] [settle] [shown|hidden]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TRACE_SECONDS=${2:-10} TRACE_SETTLE=${3:-10} TRACE_STATE=${4:-shown} TRACE_HERE=$here
"$here/debug_port.sh" "${1:-build/tarnwick}" '
  if [ "$TRACE_STATE" = hidden ]; then
    w=""
    for _ in $(seq 300); do
      w=$(wmctrl -l | grep -v "nothing rendered" | awk "/Tarnwick AI/ {print \$1; exit}" || true)
      [ -n "$w" ] && break
      sleep 0.1
    done
    eval "$(xdotool getwindowgeometry --shell "$w")"
    xdotool mousemove $((X + WIDTH - 22)) $((Y + 20)) click 1
  fi
  sleep "$TRACE_SETTLE"
  wmctrl -l
  node "$TRACE_HERE/rest_trace.mjs" "$DEBUG_PORT" "$TRACE_SECONDS" "$DEBUG_WORK/../rest-trace-$TRACE_STATE.json"
'
