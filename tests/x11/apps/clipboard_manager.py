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
xcb.xcb_change_property.restype = Cookie
xcb.xcb_change_property.argtypes = [ptr, u8, u32, u32, u32, u8, u32, ptr]
xcb.xcb_get_property.restype = Cookie
xcb.xcb_get_property.argtypes = [ptr, u8, u32, u32, u32, u32, u32]
xcb.xcb_get_property_reply.restype = ptr
xcb.xcb_get_property_reply.argtypes = [ptr, Cookie, ptr]
xcb.xcb_get_property_value.restype = ptr
xcb.xcb_get_property_value.argtypes = [ptr]
xcb.xcb_get_property_value_length.argtypes = [ptr]
xcb.xcb_convert_selection.restype = Cookie
xcb.xcb_convert_selection.argtypes = [ptr, u32, u32, u32, u32, u32]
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
SELECTION_REQUEST, SELECTION_NOTIFY, PROPERTY_NOTIFY = 30, 31, 28
ATOM_ATOM = 4


def say(value):
    print(json.dumps(value), flush=True)


def reply_u32(reply, offset):
    if not reply:
        return 0
    value = struct.unpack_from("=I", ctypes.string_at(reply, offset + 4), offset)[0]
    libc.free(reply)
    return value


def main():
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

    clipboard, manager, save_targets = atom("CLIPBOARD"), atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS")
    targets, utf8, kept_prop = atom("TARGETS"), atom("UTF8_STRING"), atom("TWK_MANAGER_KEPT")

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

    def own(selection):
        # A server timestamp: a zero-length append to our own window.
        xcb.xcb_change_property(c, 2, win, kept_prop, utf8, 8, 0, None)
        xcb.xcb_flush(c)
        while True:
            raw = next_event(time.monotonic() + 5)
            if raw is None:
                return False
            if raw[0] & 0x7F == PROPERTY_NOTIFY:
                at = struct.unpack_from("=I", raw, 12)[0]
                break
        xcb.xcb_set_selection_owner(c, win, selection, at)
        owner = reply_u32(xcb.xcb_get_selection_owner_reply(c, xcb.xcb_get_selection_owner(c, selection), None), 8)
        return owner == win

    def notify(time_, requestor, selection, target, prop):
        event = struct.pack("=BBHIIIII", 31, 0, 0, time_, requestor, selection, target, prop).ljust(32, b"\0")
        xcb.xcb_send_event(c, 0, requestor, 0, event)
        xcb.xcb_flush(c)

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
