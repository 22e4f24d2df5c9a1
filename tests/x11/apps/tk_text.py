#!/usr/bin/env python3
"""A Tk text window (Tk exposes nothing to the accessibility bus).

Usage: tk_text.py TITLE TEXT
"""
import sys
import tkinter


def main():
    root = tkinter.Tk(className="TwkTkText")
    root.title(sys.argv[1])
    text = tkinter.Text(root, width=40, height=6)
    text.insert("1.0", sys.argv[2])
    text.pack()
    text.focus_set()
    root.mainloop()


if __name__ == "__main__":
    main()
