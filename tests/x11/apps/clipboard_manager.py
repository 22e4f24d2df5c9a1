#!/usr/bin/python3
# A clipboard manager as the freedesktop convention has it: it holds
# CLIPBOARD_MANAGER; asked for SAVE_TARGETS it fetches the clipboard's text
# (UTF8_STRING, at the request's time), takes CLIPBOARD and serves that text
# from then on. It ends on SIGTERM (or with the display).
#
# Usage: clipboard_manager.py
# Standard output, one line of JSON each:
#   {"ready": true}                          once it holds CLIPBOARD_MANAGER
#   {"saved": TEXT, "time": T}               each SAVE_TARGETS it carried out
#   {"refused": true, "time": T}             one whose text it could not fetch
import ctypes
import json
import signal
import struct
import sys
import time

from xcb_selection import ATOM_ATOM, SELECTION_NOTIFY, SELECTION_REQUEST, Cookie, connect, libc, xcb

u8, u32, ptr = ctypes.c_uint8, ctypes.c_uint32, ctypes.c_void_p
xcb.xcb_get_property.restype = Cookie
xcb.xcb_get_property.argtypes = [ptr, u8, u32, u32, u32, u32, u32]
xcb.xcb_get_property_reply.restype = ptr
xcb.xcb_get_property_reply.argtypes = [ptr, Cookie, ptr]
xcb.xcb_get_property_value.restype = ptr
xcb.xcb_get_property_value.argtypes = [ptr]
xcb.xcb_get_property_value_length.argtypes = [ptr]
xcb.xcb_convert_selection.restype = Cookie
xcb.xcb_convert_selection.argtypes = [ptr, u32, u32, u32, u32, u32]


def say(value):
    print(json.dumps(value), flush=True)


def main():
    x = connect()
    if x is None:
        say({"error": "no display"})
        return 1
    c, win, atom, next_event, notify = x.c, x.win, x.atom, x.next_event, x.notify
    clipboard, manager, save_targets = atom("CLIPBOARD"), atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS")
    targets, utf8, kept_prop = atom("TARGETS"), atom("UTF8_STRING"), atom("TWK_MANAGER_KEPT")

    def own(selection):
        at = x.server_time(kept_prop, utf8, 8)
        return at is not None and x.take(selection, at)

    # The clipboard's text at `t`, or None (the owner's answer within 2 s).
    def fetch(t):
        xcb.xcb_convert_selection(c, win, clipboard, utf8, kept_prop, t)
        xcb.xcb_flush(c)
        deadline = time.monotonic() + 2
        while True:
            raw = next_event(deadline)
            if raw is None:
                return None
            if raw[0] & 0x7F == SELECTION_NOTIFY:
                prop = struct.unpack_from("=I", raw, 20)[0]
                if prop == 0:
                    return None
                reply = xcb.xcb_get_property_reply(c, xcb.xcb_get_property(c, 1, win, kept_prop, 0, 0, 1 << 20),
                                                   None)
                if not reply:
                    return None
                value = ctypes.string_at(xcb.xcb_get_property_value(reply), xcb.xcb_get_property_value_length(reply))
                libc.free(reply)
                return value

    if not own(manager):
        say({"error": "CLIPBOARD_MANAGER not taken"})
        return 1
    say({"ready": True})
    kept = None
    while True:
        raw = next_event(None)
        if raw[0] & 0x7F != SELECTION_REQUEST:
            continue
        t, _owner, requestor, selection, target, prop = struct.unpack_from("=IIIIII", raw, 4)
        prop = prop or target
        if selection == manager and target == save_targets:
            text = fetch(t)
            if text is None or not own(clipboard):
                say({"refused": True, "time": t})
                notify(t, requestor, selection, target, 0)
                continue
            kept = text
            say({"saved": text.decode("utf-8", "replace"), "time": t})
            xcb.xcb_change_property(c, 0, requestor, prop, ATOM_ATOM, 32, 0, None)
            notify(t, requestor, selection, target, prop)
        elif selection == clipboard and kept is not None and target == targets:
            offered = (ctypes.c_uint32 * 2)(targets, utf8)
            xcb.xcb_change_property(c, 0, requestor, prop, ATOM_ATOM, 32, 2, offered)
            notify(t, requestor, selection, target, prop)
        elif selection == clipboard and kept is not None and target == utf8:
            xcb.xcb_change_property(c, 0, requestor, prop, utf8, 8, len(kept), kept)
            notify(t, requestor, selection, target, prop)
        else:
            notify(t, requestor, selection, target, 0)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(main())
