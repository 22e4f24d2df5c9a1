#!/usr/bin/env bash
# Runs the program on a fresh data folder with the main window shown and the
# clipboard panel opened by its shortcut (busy_page.mjs sends the panel's
# command if the press did not show it), its browser given a debugging port
# for this run only (debug_port.sh; needs root), then measures with
# busy_page.mjs whether a page kept busy in the main window delays the
# panel's page: ROUNDS rounds of nothing busy, the main page busy for 2 s,
# and a process busy as long.
#
# Usage: tests/x11/session.sh bench/app/busy_page.sh [build/tarnwick] [rounds] [settle] [shown|parked]
# With `parked`, the panel stays as the program built it in advance (off the
# screen, hidden to its page, whose timers the browser then slows down).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export BUSY_ROUNDS=${2:-3} BUSY_SETTLE=${3:-5} BUSY_PANEL=${4:-shown} BUSY_HERE=$here
"$here/debug_port.sh" "${1:-build/tarnwick}" '
  for _ in $(seq 300); do
    wmctrl -l | grep -v "nothing rendered" | grep -q "Tarnwick AI" && break
    sleep 0.1
  done
  sleep "$BUSY_SETTLE"
  if [ "$BUSY_PANEL" = shown ]; then
    xdotool key ctrl+shift+v
    sleep 1
  fi
  wmctrl -l
  node "$BUSY_HERE/busy_page.mjs" "$DEBUG_PORT" "$BUSY_ROUNDS" "$BUSY_PANEL"
'
