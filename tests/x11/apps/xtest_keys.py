#!/usr/bin/python3
# A keyboard that is already there: one XTEST client that presses chords as
# they are asked for, so a timed key starts at its press and not at the start
# of a program (xdotool's own start is tens of milliseconds on a busy
# machine). The chords are pressed the way `xdotool key` presses them: every
# key of the chord down in its order, then up in the same order, 6 ms after
# each event (xdotool's default 12 ms key delay, halved for the press and the
# release).
# Protocol: one line "key CHORD" (xdotool's spelling: "ctrl+alt+f",
# "Return") on standard input; one line of JSON when the chord is done:
# {"pressed": N}, N the CLOCK_MONOTONIC time in nanoseconds at which the
# chord's last key went down (the moment a shortcut fires), or {"error": ...}.
import ctypes
import json
import sys
import time

STEP = 0.006
ALIASES = {
    "ctrl": "Control_L",
    "control": "Control_L",
    "alt": "Alt_L",
    "shift": "Shift_L",
    "super": "Super_L",
}

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    print(json.dumps({"error": "no display"}), flush=True)
    sys.exit(1)


def keycode(name):
    sym = x11.XStringToKeysym(ALIASES.get(name.lower(), name).encode())
    code = x11.XKeysymToKeycode(display, sym) if sym else 0
    if not code:
        raise ValueError(f"no key for {name!r}")
    return code


def send(code, down):
    xtst.XTestFakeKeyEvent(display, code, 1 if down else 0, 0)
    x11.XFlush(display)


def press(chord):
    codes = [keycode(part) for part in chord.split("+")]
    pressed = 0
    for code in codes:
        pressed = time.monotonic_ns()
        send(code, True)
        time.sleep(STEP)
    for code in codes:
        send(code, False)
        time.sleep(STEP)
    x11.XSync(display, 0)
    return pressed


for line in sys.stdin:
    command, _, argument = line.strip().partition(" ")
    try:
        if command != "key" or not argument:
            raise ValueError(f"unknown command {line.strip()!r}")
        answer = {"pressed": press(argument)}
    except ValueError as e:
        answer = {"error": str(e)}
    print(json.dumps(answer), flush=True)
