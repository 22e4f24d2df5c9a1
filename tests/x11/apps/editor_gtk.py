#!/usr/bin/env python3
"""A GTK 3 editor window for the desktop road tests: an entry above a text view.

Usage: editor_gtk.py TITLE

It answers one line of JSON per command read on standard input, so a test reads
the fields from the application itself, not through the program under test:
  state                  -> {"focus": "entry"|"view"|null, "active": bool,
                             "entry": {"text", "start", "end"}, "view": {...}}
  set FIELD TEXT-AS-JSON -> the field holds the text, the caret at its end
  select FIELD A B       -> the field has the focus with characters A..B selected
                            (A == B puts the caret there)
  picture W H            -> a W x H picture put on the clipboard by this window
It prints {"ready": true} once the window is mapped with the entry focused.
Offsets count characters (code points), as GTK does.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def reply(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class Editor:
    def __init__(self, title):
        self.window = Gtk.Window(title=title)
        self.window.set_default_size(520, 320)
        self.window.connect("destroy", Gtk.main_quit)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
        self.entry = Gtk.Entry()
        self.view = Gtk.TextView()
        self.view.set_wrap_mode(Gtk.WrapMode.WORD_CHAR)
        box.pack_start(self.entry, False, False, 0)
        box.pack_start(self.view, True, True, 0)
        self.window.add(box)
        self.announced = False
        self.window.connect("focus-in-event", self.on_focus)
        self.window.show_all()
        self.entry.grab_focus()
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.on_input)

    def on_focus(self, *_):
        if not self.announced:
            self.announced = True
            reply({"ready": True})
        return False

    def field_state(self, name):
        if name == "entry":
            bounds = self.entry.get_selection_bounds()
            caret = self.entry.get_position()
            start, end = (bounds[0], bounds[1]) if bounds else (caret, caret)
            return {"text": self.entry.get_text(), "start": start, "end": end}
        buffer = self.view.get_buffer()
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        bounds = buffer.get_selection_bounds()
        if bounds:
            start, end = bounds[0].get_offset(), bounds[1].get_offset()
        else:
            start = end = buffer.get_iter_at_mark(buffer.get_insert()).get_offset()
        return {"text": text, "start": start, "end": end}

    def state(self):
        focus = None
        if self.entry.has_focus():
            focus = "entry"
        elif self.view.has_focus():
            focus = "view"
        return {"focus": focus, "active": self.window.is_active(),
                "entry": self.field_state("entry"), "view": self.field_state("view")}

    def set_text(self, name, text):
        if name == "entry":
            self.entry.set_text(text)
            self.entry.set_position(-1)
        else:
            buffer = self.view.get_buffer()
            buffer.set_text(text)
            buffer.place_cursor(buffer.get_end_iter())

    def select(self, name, a, b):
        if name == "entry":
            self.entry.grab_focus()
            self.entry.select_region(a, b)
        else:
            self.view.grab_focus()
            buffer = self.view.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(b), buffer.get_iter_at_offset(a))

    def picture(self, width, height):
        pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, width, height)
        pixbuf.fill(0x3366CCFF)
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_image(pixbuf)

    def on_input(self, source, condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        parts = line.rstrip("\n").split(" ", 2)
        try:
            if parts[0] == "state":
                reply(self.state())
            elif parts[0] == "set":
                self.set_text(parts[1], json.loads(parts[2]))
                reply(self.state())
            elif parts[0] == "select":
                a, b = (int(x) for x in parts[2].split(" "))
                self.select(parts[1], a, b)
                reply(self.state())
            elif parts[0] == "picture":
                w, h = (int(x) for x in parts[1:3])
                self.picture(w, h)
                reply({"picture": True})
            else:
                reply({"error": "unknown command " + parts[0]})
        except Exception as e:  # a bad command answers, the editor stays up
            reply({"error": str(e)})
        return True


def main():
    Editor(sys.argv[1])
    Gtk.main()


if __name__ == "__main__":
    main()
