#!/usr/bin/env python3
"""A GTK 3 window with one text field, for the X11 suite's accessibility cases.

Usage: gtk_text.py TITLE KIND TEXT [START END [FOCUS_FILE]]
KIND: entry (a single-line entry), view (a text view), password (a hidden entry).
The field takes the focus with START..END selected (character offsets; the same
number twice puts the caret there). The window's title is TITLE, so a test finds it.
With FOCUS_FILE, the field writes "in" or "out" there each time it gains or loses
the keyboard focus, so a test waits for that state.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    title, kind, text = sys.argv[1], sys.argv[2], sys.argv[3]
    start = int(sys.argv[4]) if len(sys.argv) > 4 else len(text)
    end = int(sys.argv[5]) if len(sys.argv) > 5 else start
    window = Gtk.Window(title=title)
    window.set_default_size(420, 200)
    window.connect("destroy", Gtk.main_quit)
    if kind == "view":
        field = Gtk.TextView()
        buffer = field.get_buffer()
        buffer.set_text(text)

        def select():
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
    else:
        field = Gtk.Entry()
        field.set_text(text)
        if kind == "password":
            field.set_visibility(False)

        def select():
            field.select_region(start, end)
    if len(sys.argv) > 6:
        focus_file = sys.argv[6]

        def report(state):
            with open(focus_file + ".new", "w") as out:
                out.write(state)
            os.replace(focus_file + ".new", focus_file)
            return False

        field.connect("focus-in-event", lambda *_: report("in"))
        field.connect("focus-out-event", lambda *_: report("out"))
    window.add(field)
    window.show_all()
    # Taking the focus selects an entry's whole text; the range is set right
    # after, before the main loop can answer a reader on the accessibility bus.
    field.grab_focus()
    select()
    Gtk.main()


if __name__ == "__main__":
    main()
