#!/usr/bin/env python3
"""A Tk text window for the desktop road tests (Tk exposes nothing to the
accessibility bus, so the program reaches it through the clipboard only).

Usage: editor_tk.py TITLE

The same line protocol as editor_gtk.py, with one field named "text":
  state, set text TEXT-AS-JSON, select text A B. Prints {"ready": true} once
the window has the focus. One more command, slow-selection MS, makes the
field give its selection (PRIMARY) to another client only after MS
milliseconds, as a busy Tk does (0: at once again).
"""
import json
import sys
import time
import tkinter


def reply(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class Editor:
    def __init__(self, title):
        self.root = tkinter.Tk(className="TwkTkEditor")
        self.root.title(title)
        self.text = tkinter.Text(self.root, width=60, height=12, wrap="word")
        self.text.pack(fill="both", expand=True)
        self.text.focus_set()
        self.announced = False
        self.root.bind("<FocusIn>", self.on_focus)
        self.root.tk.createfilehandler(sys.stdin, tkinter.READABLE, self.on_input)
        self.selection_delay = 0
        # Tk keeps a UTF8_STRING handler of its own beside the STRING one.
        for target in ("STRING", "UTF8_STRING"):
            self.text.selection_handle(self.give_selection, type=target)

    # What Tk's own handler gives, after the delay set; the whole window
    # waits meanwhile, as it would when busy.
    def give_selection(self, offset, length):
        if self.selection_delay:
            time.sleep(self.selection_delay / 1000)
        if not self.text.tag_ranges("sel"):
            return ""
        selected = self.text.get("sel.first", "sel.last")
        return selected[int(offset):int(offset) + int(length)]

    def on_focus(self, _event):
        if not self.announced:
            self.announced = True
            reply({"ready": True})

    def offset(self, index):
        return int(self.text.count("1.0", index, "chars")[0] or 0) if self.text.compare(index, ">", "1.0") else 0

    def state(self):
        body = self.text.get("1.0", "end-1c")
        if self.text.tag_ranges("sel"):
            start, end = self.offset("sel.first"), self.offset("sel.last")
        else:
            start = end = self.offset("insert")
        focus = "text" if self.root.focus_get() is self.text else None
        return {"focus": focus, "active": self.root.focus_displayof() is not None,
                "text": {"text": body, "start": start, "end": end}}

    def on_input(self, _file, _mask):
        line = sys.stdin.readline()
        if not line:
            self.root.destroy()
            return
        parts = line.rstrip("\n").split(" ", 2)
        try:
            if parts[0] == "state":
                reply(self.state())
            elif parts[0] == "set":
                self.text.delete("1.0", "end")
                self.text.insert("1.0", json.loads(parts[2]))
                self.text.mark_set("insert", "end-1c")
                reply(self.state())
            elif parts[0] == "select":
                a, b = (int(x) for x in parts[2].split(" "))
                self.text.focus_set()
                self.text.tag_remove("sel", "1.0", "end")
                self.text.tag_add("sel", "1.0 + %d chars" % a, "1.0 + %d chars" % b)
                self.text.mark_set("insert", "1.0 + %d chars" % b)
                reply(self.state())
            elif parts[0] == "slow-selection":
                self.selection_delay = int(parts[1])
                reply(self.state())
            else:
                reply({"error": "unknown command " + parts[0]})
        except Exception as e:  # a bad command answers, the editor stays up
            reply({"error": str(e)})


def main():
    Editor(sys.argv[1]).root.mainloop()


if __name__ == "__main__":
    main()
