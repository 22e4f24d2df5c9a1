#!/usr/bin/env python3
"""Two GTK 3 windows of one process, for the accessibility cases.

Usage: two_windows_gtk.py TITLE TEXT STATE_FILE
The first window (TITLE) has an entry holding TEXT, which takes the focus.
SIGUSR1 opens a second window ("TITLE second") with nothing focusable in it
(a label) in front. STATE_FILE reads "second" once the second window is
the active one, and "first" while the first one is again.
"""
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    title, text, state_file = sys.argv[1], sys.argv[2], sys.argv[3]

    def report(state):
        with open(state_file + ".new", "w") as out:
            out.write(state)
        os.replace(state_file + ".new", state_file)

    first = Gtk.Window(title=title)
    first.set_default_size(420, 120)
    first.move(40, 40)
    first.connect("destroy", Gtk.main_quit)
    entry = Gtk.Entry()
    entry.set_text(text)
    first.add(entry)

    second = Gtk.Window(title=title + " second")
    second.set_default_size(300, 100)
    second.move(520, 260)
    second.add(Gtk.Label(label="Nothing to type in here"))

    def open_second():
        second.show_all()
        second.present()
        return True

    def on_active(window, _param, name):
        if window.is_active():
            report(name)

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, open_second)
    first.connect("notify::is-active", on_active, "first")
    second.connect("notify::is-active", on_active, "second")
    first.show_all()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
