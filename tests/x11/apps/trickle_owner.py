#!/usr/bin/python3
# A hostile clipboard owner: it takes CLIPBOARD and answers every request for
# its text with INCR, then sends the text one byte a second (a chunk each time
# the requestor deletes the last one, at most `rate` bytes a second), using
# no CPU meanwhile. TARGETS and TIMESTAMP are answered at once, as any owner
# answers them. It ends on SIGTERM (or with the display), and the clipboard
# goes with it.
#
# Usage: trickle_owner.py [--rate BYTES_PER_SECOND] [--size BYTES] [--log FILE]
# Standard output (or FILE), one line of JSON each:
#   {"ready": true, "window": N}             once it owns CLIPBOARD
#   {"request": "UTF8_STRING", "time": T, "requestor": N}   every request
#   {"lost": true}                           when another client took it
import ctypes
import json
import signal
import struct
import sys
import time

from xcb_selection import (ATOM_ATOM, PROPERTY_CHANGE_MASK, PROPERTY_NOTIFY, SELECTION_REQUEST, Cookie, connect, libc,
                           xcb)

u32, ptr = ctypes.c_uint32, ctypes.c_void_p
xcb.xcb_get_atom_name.restype = Cookie
xcb.xcb_get_atom_name.argtypes = [ptr, u32]
xcb.xcb_get_atom_name_reply.restype = ptr
xcb.xcb_get_atom_name_reply.argtypes = [ptr, Cookie, ptr]
xcb.xcb_get_atom_name_name.restype = ptr
xcb.xcb_get_atom_name_name.argtypes = [ptr]
xcb.xcb_get_atom_name_name_length.argtypes = [ptr]
xcb.xcb_change_window_attributes.restype = Cookie
xcb.xcb_change_window_attributes.argtypes = [ptr, u32, u32, ptr]

SELECTION_CLEAR = 29
PROPERTY_DELETE = 1
ATOM_INTEGER = 19

out = sys.stdout


def say(value):
    print(json.dumps(value), file=out, flush=True)


def main():
    global out
    rate = 1
    size = 1 << 20
    args = sys.argv[1:]
    while args:
        flag = args.pop(0)
        if flag == "--rate":
            rate = max(1, int(args.pop(0)))
        elif flag == "--size":
            size = int(args.pop(0))
        elif flag == "--log":
            out = open(args.pop(0), "a", encoding="utf-8")
    text = (b"trickled text " * (size // 14 + 1))[:size]

    x = connect()
    if x is None:
        say({"error": "no display"})
        return 1
    c, atom, next_event, notify = x.c, x.atom, x.next_event, x.notify

    names = {}

    def atom_name(a):
        if a not in names:
            reply = xcb.xcb_get_atom_name_reply(c, xcb.xcb_get_atom_name(c, a), None)
            names[a] = ctypes.string_at(xcb.xcb_get_atom_name_name(reply),
                                        xcb.xcb_get_atom_name_name_length(reply)).decode() if reply else "?"
            libc.free(reply)
        return names[a]

    clipboard, targets, timestamp, incr = atom("CLIPBOARD"), atom("TARGETS"), atom("TIMESTAMP"), atom("INCR")
    texts = [atom("UTF8_STRING"), atom("text/plain;charset=utf-8"), 31]  # 31: STRING

    owned_at = x.server_time(atom("TWK_TRICKLE_TIME"), ATOM_INTEGER, 32)
    if owned_at is None:
        say({"error": "no timestamp"})
        return 1
    if not x.take(clipboard, owned_at):
        say({"error": "CLIPBOARD not taken"})
        return 1
    say({"ready": True, "window": x.win})

    # Transfers under way: (requestor, property) -> [offset, type, due]; due
    # is when the next chunk may go (None: the requestor has not yet taken
    # the last one).
    flows = {}
    while True:
        now = time.monotonic()
        for key, flow in list(flows.items()):
            if flow[2] is not None and flow[2] <= now:
                offset, kind = flow[0], flow[1]
                chunk = text[offset:offset + rate]
                xcb.xcb_change_property(c, 0, key[0], key[1], kind, 8, len(chunk), chunk)
                flow[0] += len(chunk)
                flow[2] = None
                if not chunk:
                    del flows[key]
        xcb.xcb_flush(c)
        due = [f[2] for f in flows.values() if f[2] is not None]
        raw = next_event(min(due) if due else None)
        if raw is None:
            continue
        kind = raw[0] & 0x7F
        if kind == SELECTION_REQUEST:
            t, _owner, requestor, selection, target, prop = struct.unpack_from("=IIIIII", raw, 4)
            prop = prop or target
            say({"request": atom_name(target), "time": t, "requestor": requestor})
            if selection != clipboard:
                notify(t, requestor, selection, target, 0)
            elif target == targets:
                offered = (ctypes.c_uint32 * 5)(targets, timestamp, *texts)
                xcb.xcb_change_property(c, 0, requestor, prop, ATOM_ATOM, 32, 5, offered)
                notify(t, requestor, selection, target, prop)
            elif target == timestamp:
                value = (ctypes.c_uint32 * 1)(owned_at)
                xcb.xcb_change_property(c, 0, requestor, prop, ATOM_INTEGER, 32, 1, value)
                notify(t, requestor, selection, target, prop)
            elif target in texts:
                xcb.xcb_change_window_attributes(c, requestor, 1 << 11, (ctypes.c_uint32 * 1)(PROPERTY_CHANGE_MASK))
                announced = (ctypes.c_uint32 * 1)(len(text))
                xcb.xcb_change_property(c, 0, requestor, prop, incr, 32, 1, announced)
                flows[(requestor, prop)] = [0, target, None]
                notify(t, requestor, selection, target, prop)
            else:
                notify(t, requestor, selection, target, 0)
        elif kind == PROPERTY_NOTIFY:
            window, prop, _t, state = struct.unpack_from("=IIIB", raw, 4)
            flow = flows.get((window, prop))
            if flow is not None and state == PROPERTY_DELETE and flow[2] is None:
                flow[2] = time.monotonic() + 1.0
        elif kind == SELECTION_CLEAR:
            say({"lost": True})


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(main())
