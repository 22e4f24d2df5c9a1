#!/usr/bin/env bash
# Runs the program on a fresh data folder with its browser given a debugging
# port for this run only (the program itself speaks to its browser over a
# pipe alone): a private mount, which needs root, of a wrapper over
# /usr/bin/chromium that adds --remote-debugging-port. Once the program has
# parked the clipboard panel it builds in advance, STEPS (a bash script) run
# inside the mount with DEBUG_PORT (the browser's port) and DEBUG_WORK (the
# data folder, removed afterwards) set; the program ends with them.
#
# Usage: bench/app/debug_port.sh BINARY STEPS   (inside tests/x11/session.sh)
set -euo pipefail
binary=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cp /usr/bin/chromium "$work/chromium-real"
cat >"$work/chromium" <<WRAPPER
#!/bin/sh
exec "$work/chromium-real" "\$@" --remote-debugging-port=$port
WRAPPER
chmod +x "$work/chromium" "$work/chromium-real"
export DEBUG_WORK=$work DEBUG_PORT=$port DEBUG_BINARY=$binary DEBUG_STEPS=$2
unshare -m bash -c '
  set -euo pipefail
  mount --bind "$DEBUG_WORK/chromium" /usr/bin/chromium
  HOME=$DEBUG_WORK "$DEBUG_BINARY" --data-root="$DEBUG_WORK" --port=0 >/dev/null 2>&1 &
  app=$!
  trap "kill $app; wait $app || true" EXIT
  for _ in $(seq 600); do
    grep -q "clipboard prewarmed and parked" "$DEBUG_WORK/tarnwick-ai/logs/tarnwick.log" 2>/dev/null && break
    sleep 0.1
  done
  bash -c "set -euo pipefail; $DEBUG_STEPS"
'
