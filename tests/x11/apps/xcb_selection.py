# What the test apps that own an X selection share: libxcb through ctypes, a
# connection with a 1x1 window that hears its own property changes, and the
# requests of an owner (atoms, a server timestamp, taking the selection,
# answering a request).
import ctypes
import select
import struct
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


def reply_u32(reply, offset):
    if not reply:
        return 0
    value = struct.unpack_from("=I", ctypes.string_at(reply, offset + 4), offset)[0]
    libc.free(reply)
    return value


# The connection and its window; None when there is no display.
def connect():
    c = xcb.xcb_connect(None, None)
    if not c or xcb.xcb_connection_has_error(c):
        return None
    return Client(c)


class Client:
    def __init__(self, c):
        self.c = c
        screen = xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(c)).data
        root = struct.unpack_from("=I", ctypes.string_at(screen, 4))[0]
        self.win = xcb.xcb_generate_id(c)
        mask = (ctypes.c_uint32 * 1)(PROPERTY_CHANGE_MASK)
        xcb.xcb_create_window(c, 0, self.win, root, -10, -10, 1, 1, 0, 2, 0, 1 << 11, mask)

    def atom(self, name):
        data = name.encode()
        return reply_u32(xcb.xcb_intern_atom_reply(self.c, xcb.xcb_intern_atom(self.c, 0, len(data), data), None), 8)

    # The next event as its 32 bytes, or None once `deadline` (monotonic;
    # None: no limit) has passed. It ends the program with the display.
    def next_event(self, deadline):
        fd = xcb.xcb_get_file_descriptor(self.c)
        while True:
            e = xcb.xcb_poll_for_event(self.c)
            if e:
                raw = ctypes.string_at(e, 32)
                libc.free(e)
                return raw
            if xcb.xcb_connection_has_error(self.c):
                raise SystemExit(0)
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            select.select([fd], [], [], left)

    # A server timestamp: a zero-length append to `prop` of our own window,
    # whose notice carries the time. None when no notice came within 5 s.
    def server_time(self, prop, kind, format_):
        xcb.xcb_change_property(self.c, 2, self.win, prop, kind, format_, 0, None)
        xcb.xcb_flush(self.c)
        while True:
            raw = self.next_event(time.monotonic() + 5)
            if raw is None:
                return None
            if raw[0] & 0x7F == PROPERTY_NOTIFY:
                return struct.unpack_from("=I", raw, 12)[0]

    # Whether the window now owns `selection`, asked for at server time `at`.
    def take(self, selection, at):
        xcb.xcb_set_selection_owner(self.c, self.win, selection, at)
        owner = reply_u32(xcb.xcb_get_selection_owner_reply(self.c, xcb.xcb_get_selection_owner(self.c, selection),
                                                            None), 8)
        return owner == self.win

    def notify(self, time_, requestor, selection, target, prop):
        event = struct.pack("=BBHIIIII", SELECTION_NOTIFY, 0, 0, time_, requestor, selection, target,
                            prop).ljust(32, b"\0")
        xcb.xcb_send_event(self.c, 0, requestor, 0, event)
        xcb.xcb_flush(self.c)
