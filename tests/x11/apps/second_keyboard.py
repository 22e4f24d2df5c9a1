#!/usr/bin/python3
# A person's second keyboard: keys sent through XTEST's device request on the
# display's own keyboard ("Xvfb keyboard" under Xvfb), not through the XTEST
# keyboard that xdotool's keys and the program's share, so they reach the
# server as a physical keyboard's do.
# Protocol: one command a line on standard input, one line of JSON when it
# is done: {"done": true} or {"error": ...}.
#   chord CHORD DELAY_MS TEXT  presses CHORD (xdotool's spelling,
#                              "ctrl+shift+a": every key down in order, then
#                              up in the same order), waits DELAY_MS, then
#                              types TEXT (letters, digits and space of the us
#                              layout) at 12 ms a key
#   down KEY                   presses KEY (a keysym's name, "Shift_L") and
#                              keeps it down
#   up KEY                     lets KEY go
#   tap KEY                    presses KEY and lets it go ("Caps_Lock")
import ctypes
import json
import sys
import time

STEP = 0.006
ALIASES = {"ctrl": "Control_L", "control": "Control_L", "alt": "Alt_L", "shift": "Shift_L", " ": "space"}


class XDeviceInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("type", ctypes.c_ulong), ("name", ctypes.c_char_p),
                ("num_classes", ctypes.c_int), ("use", ctypes.c_int), ("inputclassinfo", ctypes.c_void_p)]


x11 = ctypes.CDLL("libX11.so.6")
xi = ctypes.CDLL("libXi.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xi.XListInputDevices.restype = ctypes.POINTER(XDeviceInfo)
xi.XListInputDevices.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
xi.XOpenDevice.restype = ctypes.c_void_p
xi.XOpenDevice.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeDeviceKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                         ctypes.c_void_p, ctypes.c_int, ctypes.c_ulong]

IS_X_EXTENSION_KEYBOARD = 3

display = x11.XOpenDisplay(None)
if not display:
    print(json.dumps({"error": "no display"}), flush=True)
    sys.exit(1)


def open_keyboard():
    count = ctypes.c_int(0)
    infos = xi.XListInputDevices(display, ctypes.byref(count))
    for i in range(count.value):
        name = (infos[i].name or b"").decode(errors="replace")
        if infos[i].use == IS_X_EXTENSION_KEYBOARD and "XTEST" not in name:
            return xi.XOpenDevice(display, infos[i].id)
    return None


device = open_keyboard()
if not device:
    print(json.dumps({"error": "no keyboard device other than XTEST's"}), flush=True)
    sys.exit(1)


def keycode(name):
    sym = x11.XStringToKeysym(ALIASES.get(name.lower() if len(name) > 1 else name, name).encode())
    code = x11.XKeysymToKeycode(display, sym) if sym else 0
    if not code:
        raise ValueError(f"no key for {name!r}")
    return code


def send(code, down):
    xtst.XTestFakeDeviceKeyEvent(display, device, code, 1 if down else 0, None, 0, 0)
    x11.XSync(display, 0)


def chord(keys, delay_ms, text):
    codes = [keycode(part) for part in keys.split("+")]
    letters = [keycode(c) for c in text]
    for code in codes:
        send(code, True)
        time.sleep(STEP)
    for code in codes:
        send(code, False)
    time.sleep(delay_ms / 1000)
    for code in letters:
        send(code, True)
        time.sleep(STEP)
        send(code, False)
        time.sleep(STEP)


def tap(code):
    send(code, True)
    time.sleep(STEP)
    send(code, False)


KEY_COMMANDS = {"down": lambda code: send(code, True), "up": lambda code: send(code, False), "tap": tap}

for line in sys.stdin:
    parts = line.rstrip("\n").split(" ", 3)
    try:
        if len(parts) == 2 and parts[0] in KEY_COMMANDS:
            KEY_COMMANDS[parts[0]](keycode(parts[1]))
        elif len(parts) >= 3 and parts[0] == "chord":
            chord(parts[1], int(parts[2]), parts[3] if len(parts) > 3 else "")
        else:
            raise ValueError(f"unknown command {line.strip()!r}")
        answer = {"done": True}
    except ValueError as e:
        answer = {"error": str(e)}
    print(json.dumps(answer), flush=True)
