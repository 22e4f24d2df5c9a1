#!/usr/bin/python3
# A Tk window for the window-system cases (windows_tk.py TITLE CLASS): Tk
# sets no _NET_WM_PID, so its process comes from the X resource extension.
import sys
import tkinter

title = sys.argv[1] if len(sys.argv) > 1 else "TwkTk"
klass = sys.argv[2] if len(sys.argv) > 2 else "TwkTk"
root = tkinter.Tk(className=klass)
root.title(title)
root.geometry("300x120")
tkinter.Entry(root).pack()
root.after(0, lambda: print("READY", flush=True))
root.mainloop()
