#!/usr/bin/env python3
"""A GTK 3 window whose one text field answers the accessibility bus as it
likes, for the X11 suite's cases on what the program reads and keeps.

Usage: lying_text.py TITLE CHARS START END MODE ASKED_FILE
The field holds CHARS characters (a to z, over and over) with START..END
selected (the same number twice: the caret there, nothing selected), and has
the keyboard focus. MODE honest answers every range asked with its
characters; MODE lie answers a million characters for any range (an
answer the bus carries within its time-out, far longer than any range
asked); MODE stall answers honestly, but only after STALL_SECONDS, well
past any reader's time-out (the library's, 3 s for an application that has
just started, and the time a caller waits): a caller woken late on a busy
machine still finds no answer. Each range asked is appended to ASKED_FILE
as a line "START END", so a test sees what the program asked for. The
window's title is TITLE, so a test finds it.
"""
import string
import sys
import time

import gi

gi.require_version("Atk", "1.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atk, Gtk  # noqa: E402

LIE_CHARS = 1000 * 1000
STALL_SECONDS = 5
LETTERS = string.ascii_lowercase


def characters(start, end):
    """The field's characters start..end: the letters from LETTERS[start % 26] on."""
    count = max(0, end - start)
    first = start % len(LETTERS)
    rounds = (first + count) // len(LETTERS) + 1
    return (LETTERS * rounds)[first:first + count]


class LyingText(Atk.Object, Atk.Text):
    def __init__(self, chars, start, end, mode, asked_file):
        super().__init__()
        self.chars, self.start, self.end, self.mode = chars, start, end, mode
        self.asked_file = asked_file
        self.set_role(Atk.Role.TEXT)
        self.set_name("lying field")

    def do_ref_state_set(self):
        states = Atk.StateSet()
        for state in (Atk.StateType.ENABLED, Atk.StateType.SENSITIVE, Atk.StateType.VISIBLE,
                      Atk.StateType.SHOWING, Atk.StateType.FOCUSABLE, Atk.StateType.FOCUSED,
                      Atk.StateType.EDITABLE, Atk.StateType.MULTI_LINE):
            states.add_state(state)
        return states

    def do_get_n_children(self):
        return 0

    def do_get_index_in_parent(self):
        return 0

    def do_get_text(self, start, end):
        if end < 0:
            end = self.chars
        with open(self.asked_file, "a") as out:
            out.write(f"{start} {end}\n")
        if self.mode == "lie":
            return "x" * LIE_CHARS
        if self.mode == "stall":
            time.sleep(STALL_SECONDS)
        return characters(max(0, start), min(end, self.chars))

    def do_get_character_count(self):
        return self.chars

    def do_get_caret_offset(self):
        return self.end

    def do_get_n_selections(self):
        return 1 if self.start != self.end else 0

    def do_get_selection(self, selection_num):
        return "", self.start, self.end


class Field(Gtk.DrawingArea):
    def __init__(self, accessible):
        super().__init__()
        self.accessible = accessible
        self.set_can_focus(True)
        self.set_size_request(400, 160)

    def do_get_accessible(self):
        parent = self.get_parent()
        if parent is not None and self.accessible.get_parent() is None:
            self.accessible.set_parent(parent.get_accessible())
        return self.accessible


def main():
    title, chars, start, end, mode, asked_file = sys.argv[1:7]
    accessible = LyingText(int(chars), int(start), int(end), mode, asked_file)
    window = Gtk.Window(title=title)
    window.set_default_size(420, 200)
    window.connect("destroy", Gtk.main_quit)
    field = Field(accessible)
    window.add(field)
    window.show_all()
    field.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
