#!/usr/bin/env bash
# Runs the program on a fresh data folder with the main window shown and the
# clipboard panel opened by its shortcut (busy_page.mjs sends the panel's
# command if the press did not show it), its browser given a debugging port
# for this run only (a private mount of a wrapper over /usr/bin/chromium;
# needs root, as rest_trace.sh), then measures with busy_page.mjs whether a
# page kept busy in the main window delays the panel's page: ROUNDS rounds of
# nothing busy, the main page busy for 2 s, and a process busy as long.
#
# Usage: tests/x11/session.sh bench/app/busy_page.sh [build/tarnwick] [rounds] [settle] [shown|parked]
# With `parked`, the panel stays as the program built it in advance (off the
# screen, hidden to its page, whose timers the browser then slows down).
set -euo pipefail
binary=$(realpath "${1:-build/tarnwick}")
rounds=${2:-3}
settle=${3:-5}
panel=${4:-shown}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cp /usr/bin/chromium "$work/chromium-real"
cat >"$work/chromium" <<EOF
#!/bin/sh
exec "$work/chromium-real" "\$@" --remote-debugging-port=$port
EOF
chmod +x "$work/chromium" "$work/chromium-real"
export BUSY_WORK=$work BUSY_PORT=$port BUSY_BINARY=$binary BUSY_ROUNDS=$rounds BUSY_SETTLE=$settle \
  BUSY_PANEL=$panel BUSY_HERE=$here
unshare -m bash -c '
  set -euo pipefail
  mount --bind "$BUSY_WORK/chromium" /usr/bin/chromium
  HOME=$BUSY_WORK "$BUSY_BINARY" --data-root="$BUSY_WORK" --port=0 >/dev/null 2>&1 &
  app=$!
  trap "kill $app; wait $app || true" EXIT
  for _ in $(seq 600); do
    grep -q "clipboard prewarmed and parked" "$BUSY_WORK/tarnwick-ai/logs/tarnwick.log" 2>/dev/null && break
    sleep 0.1
  done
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
  node "$BUSY_HERE/busy_page.mjs" "$BUSY_PORT" "$BUSY_ROUNDS" "$BUSY_PANEL"
'
