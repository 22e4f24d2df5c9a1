#!/usr/bin/env bash
# Runs the program on a fresh data folder with the main window shown, its
# browser given a debugging port for this run only (a private mount of a
# wrapper over /usr/bin/chromium; needs root), waits SETTLE seconds, then
# traces the browser at rest for SECONDS (rest_trace.mjs). With `hidden`, the
# main window is first hidden to the tray by its close button.
#
# Usage: tests/x11/session.sh bench/app/rest_trace.sh [build/tarnwick] [seconds] [settle] [shown|hidden]
set -euo pipefail
binary=$(realpath "${1:-build/tarnwick}")
seconds=${2:-10}
settle=${3:-10}
state=${4:-shown}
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
export TRACE_WORK=$work TRACE_PORT=$port TRACE_BINARY=$binary TRACE_SECONDS=$seconds TRACE_SETTLE=$settle \
  TRACE_STATE=$state TRACE_HERE=$here
unshare -m bash -c '
  set -euo pipefail
  mount --bind "$TRACE_WORK/chromium" /usr/bin/chromium
  HOME=$TRACE_WORK "$TRACE_BINARY" --data-root="$TRACE_WORK" --port=0 >/dev/null 2>&1 &
  app=$!
  trap "kill $app; wait $app || true" EXIT
  for _ in $(seq 600); do
    grep -q "clipboard prewarmed and parked" "$TRACE_WORK/tarnwick-ai/logs/tarnwick.log" 2>/dev/null && break
    sleep 0.1
  done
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
  node "$TRACE_HERE/rest_trace.mjs" "$TRACE_PORT" "$TRACE_SECONDS" "$TRACE_WORK/../rest-trace-$TRACE_STATE.json"
'
