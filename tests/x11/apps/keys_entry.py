#!/usr/bin/python3
# A GTK 3 window with one entry, for the keys cases of the X11 suite.
# Usage: keys_entry.py TITLE TEXT_FILE
# Every change of the entry's text is written to TEXT_FILE (whole, through a
# rename, so a reader never sees half of it); the file first appears, empty,
# once the window is mapped and the entry has the focus.
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, path = sys.argv[1], sys.argv[2]


def write_text(*_args):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(entry.get_text())
    os.replace(tmp, path)


window = Gtk.Window(title=title)
window.set_wmclass("twkkeys", "TwkKeys")
window.set_default_size(400, 80)
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", write_text)
window.connect("destroy", Gtk.main_quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda *_a: Gtk.main_quit() or False)


def mapped(*_args):
    entry.grab_focus()
    write_text()
    return False


window.connect("map-event", mapped)
window.show_all()
Gtk.main()
