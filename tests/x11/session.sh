#!/usr/bin/env bash
# Runs a command inside a private X11 session made for the X11 suite: Xvfb on
# a free display (1440x900, RandR), a private session bus, openbox, and the
# accessibility bus switched on. Every step waits for its readiness, never a
# fixed time; the whole session is taken down afterwards, the accessibility
# helpers included (the bus starts them, and they outlive it).
#
# The session has a home of its own: HOME, the XDG configuration, data,
# cache and runtime folders, and with them the settings store (dconf) the
# bus's helpers write. The accessibility switch is such a setting: the bus
# launcher keeps it as toolkit-accessibility in the store of the HOME it
# runs with, for good, and the session must leave the developer's as it
# found it.
#
# Usage: tests/x11/session.sh COMMAND [ARGS...]
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, the XDG folders
# and TWK_X11_SESSION=1.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-x11.XXXXXX")
pids=()

teardown() {
  local rc=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${DISPLAY:-}" ]; then
    # The bus-activated helpers (accessibility bus, registry, dconf) are
    # re-parented to init: find them by our display in their environment.
    for pid in $(pgrep -x 'at-spi-bus-laun|at-spi2-registr|dbus-daemon|dconf-service' || true); do
      if { tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "DISPLAY=$DISPLAY"; } 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
      fi
    done
  fi
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$rc"
}
trap teardown EXIT INT TERM

# Before the bus starts: its helpers take their settings store from it.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime"

# wait_for SECONDS WHAT COMMAND...: polls every 50 ms; a command that
# answers 2 can never become ready, and ends the wait at once.
wait_for() {
  local limit=$1 what=$2 rc; shift 2
  local end=$((SECONDS + limit))
  while :; do
    "$@" >/dev/null 2>&1 && return 0 || rc=$?
    if [ "$rc" = 2 ]; then echo "x11 session: $what ended" >&2; return 1; fi
    if [ "$SECONDS" -ge "$end" ]; then echo "x11 session: $what not ready in ${limit} s" >&2; return 1; fi
    sleep 0.05
  done
}

xvfb_up() {  # xvfb_up PID: listening (its number written), or 2 once it ended
  test -s "$work/display" && return 0
  kill -0 "$1" 2>/dev/null || return 2
  return 1
}

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# A display number nobody holds, starting from a random one: a number
# whose session just ended is not taken again at once (Xvfb's own search,
# -displayfd alone, always starts from :0).
free_display() {
  local n=$((100 + RANDOM % 800))
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}

# One try at the display, the session bus and the window manager. Xvfb
# writes the display number to fd 3 once it listens. Now and then an Xvfb
# answers its first client and then spins, its lock file gone, and openbox
# cannot open the display; another session may also have taken the same
# number meanwhile (Xvfb ends at once): such a try is taken down and made
# again on another number.
start_display() {
  rm -f "$work/display" "$work/bus"
  local xvfb
  Xvfb ":$(free_display)" -displayfd 3 -screen 0 1440x900x24 -nolisten tcp +extension RANDR \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  wait_for 30 "Xvfb" xvfb_up "$xvfb" || { echo "x11 session: Xvfb said: $(cat "$work/xvfb.log")" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for 30 "the display" xdpyinfo || return 1

  dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid >"$work/dbus.pid" || return 1
  pids+=("$(cat "$work/dbus.pid")")
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 15 "openbox" wm_ready && return 0
  echo "x11 session: openbox said: $(cat "$work/openbox.log")" >&2
  echo "x11 session: Xvfb on $DISPLAY said: $(cat "$work/xvfb.log")" >&2
  return 1
}

# Takes down what the failed try started (an Xvfb that spins may need a KILL).
drop_try() {
  local keep=$1 pid
  for pid in "${pids[@]:keep}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]:keep}"; do
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=("${pids[@]:0:keep}")
}

for try in 1 2 3; do
  before=${#pids[@]}
  if start_display; then break; fi
  drop_try "$before"
  if [ "$try" = 3 ]; then echo "x11 session: no display after 3 tries" >&2; exit 1; fi
  echo "x11 session: starting the display again" >&2
done

# Accessibility on, and its bus started, before any application starts:
# toolkits look once, at their start.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
wait_for 30 "the accessibility bus" gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress

export TWK_X11_SESSION=1
"$@"
