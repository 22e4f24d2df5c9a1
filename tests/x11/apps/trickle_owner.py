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
import select
import signal
import struct
import sys
import time

xcb = ctypes.CDLL("libxcb.so.1")
libc = ctypes.CDLL("libc.so.6")


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


u8, u16, u32, ptr = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_void_p
xcb.xcb_connect.restype = ptr
xcb.xcb_connect.argtypes = [ctypes.c_char_p, ptr]
xcb.xcb_connection_has_error.argtypes = [ptr]
xcb.xcb_get_setup.restype = ptr
xcb.xcb_get_setup.argtypes = [ptr]
xcb.xcb_setup_roots_iterator.restype = ScreenIterator
xcb.xcb_setup_roots_iterator.argtypes = [ptr]
xcb.xcb_generate_id.restype = u32
xcb.xcb_generate_id.argtypes = [ptr]
xcb.xcb_create_window.restype = Cookie
xcb.xcb_create_window.argtypes = [ptr, u8, u32, u32, ctypes.c_int16, ctypes.c_int16, u16, u16, u16, u16, u32, u32,
                                  ptr]
xcb.xcb_intern_atom.restype = Cookie
xcb.xcb_intern_atom.argtypes = [ptr, u8, u16, ctypes.c_char_p]
xcb.xcb_intern_atom_reply.restype = ptr
xcb.xcb_intern_atom_reply.argtypes = [ptr, Cookie, ptr]
xcb.xcb_get_atom_name.restype = Cookie
xcb.xcb_get_atom_name.argtypes = [ptr, u32]
xcb.xcb_get_atom_name_reply.restype = ptr
xcb.xcb_get_atom_name_reply.argtypes = [ptr, Cookie, ptr]
xcb.xcb_get_atom_name_name.restype = ptr
xcb.xcb_get_atom_name_name.argtypes = [ptr]
xcb.xcb_get_atom_name_name_length.argtypes = [ptr]
xcb.xcb_change_property.restype = Cookie
xcb.xcb_change_property.argtypes = [ptr, u8, u32, u32, u32, u8, u32, ptr]
xcb.xcb_change_window_attributes.restype = Cookie
xcb.xcb_change_window_attributes.argtypes = [ptr, u32, u32, ptr]
xcb.xcb_set_selection_owner.restype = Cookie
xcb.xcb_set_selection_owner.argtypes = [ptr, u32, u32, u32]
xcb.xcb_get_selection_owner.restype = Cookie
xcb.xcb_get_selection_owner.argtypes = [ptr, u32]
xcb.xcb_get_selection_owner_reply.restype = ptr
xcb.xcb_get_selection_owner_reply.argtypes = [ptr, Cookie, ptr]
xcb.xcb_send_event.restype = Cookie
xcb.xcb_send_event.argtypes = [ptr, u8, u32, u32, ctypes.c_char_p]
xcb.xcb_flush.argtypes = [ptr]
xcb.xcb_poll_for_event.restype = ptr
xcb.xcb_poll_for_event.argtypes = [ptr]
xcb.xcb_get_file_descriptor.argtypes = [ptr]
libc.free.argtypes = [ptr]

PROPERTY_CHANGE_MASK = 1 << 22
SELECTION_REQUEST, SELECTION_CLEAR, PROPERTY_NOTIFY = 30, 29, 28
PROPERTY_DELETE = 1
ATOM_ATOM, ATOM_INTEGER = 4, 19


out = sys.stdout


def say(value):
    print(json.dumps(value), file=out, flush=True)


def reply_u32(reply, offset):
    if not reply:
        return 0
    value = struct.unpack_from("=I", ctypes.string_at(reply, offset + 4), offset)[0]
    libc.free(reply)
    return value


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

    c = xcb.xcb_connect(None, None)
    if not c or xcb.xcb_connection_has_error(c):
        say({"error": "no display"})
        return 1
    screen = xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(c)).data
    root = struct.unpack_from("=I", ctypes.string_at(screen, 4))[0]
    win = xcb.xcb_generate_id(c)
    mask = (ctypes.c_uint32 * 1)(PROPERTY_CHANGE_MASK)
    xcb.xcb_create_window(c, 0, win, root, -10, -10, 1, 1, 0, 2, 0, 1 << 11, mask)

    def atom(name):
        data = name.encode()
        return reply_u32(xcb.xcb_intern_atom_reply(c, xcb.xcb_intern_atom(c, 0, len(data), data), None), 8)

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

    def next_event(deadline):
        fd = xcb.xcb_get_file_descriptor(c)
        while True:
            e = xcb.xcb_poll_for_event(c)
            if e:
                raw = ctypes.string_at(e, 32)
                libc.free(e)
                return raw
            if xcb.xcb_connection_has_error(c):
                raise SystemExit(0)
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            select.select([fd], [], [], left)

    # A server timestamp for taking the selection: a zero-length append to
    # our own window, whose notice carries the time.
    xcb.xcb_change_property(c, 2, win, atom("TWK_TRICKLE_TIME"), ATOM_INTEGER, 32, 0, None)
    xcb.xcb_flush(c)
    owned_at = 0
    while not owned_at:
        raw = next_event(time.monotonic() + 5)
        if raw is None:
            say({"error": "no timestamp"})
            return 1
        if raw[0] & 0x7F == PROPERTY_NOTIFY:
            owned_at = struct.unpack_from("=I", raw, 12)[0]
    xcb.xcb_set_selection_owner(c, win, clipboard, owned_at)
    if reply_u32(xcb.xcb_get_selection_owner_reply(c, xcb.xcb_get_selection_owner(c, clipboard), None), 8) != win:
        say({"error": "CLIPBOARD not taken"})
        return 1
    say({"ready": True, "window": win})

    def notify(time_, requestor, selection, target, prop):
        event = struct.pack("=BBHIIIII", 31, 0, 0, time_, requestor, selection, target, prop).ljust(32, b"\0")
        xcb.xcb_send_event(c, 0, requestor, 0, event)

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
                xcb.xcb_change_window_attributes(c, requestor, 1 << 11, mask)
                announced = (ctypes.c_uint32 * 1)(len(text))
                xcb.xcb_change_property(c, 0, requestor, prop, incr, 32, 1, announced)
                flows[(requestor, prop)] = [0, target, None]
                notify(t, requestor, selection, target, prop)
            else:
                notify(t, requestor, selection, target, 0)
            xcb.xcb_flush(c)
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
