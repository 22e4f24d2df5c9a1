#!/usr/bin/python3
# A GTK 3 window for the window-system cases: title and WM_CLASS class from
# the arguments (windows_gtk.py TITLE CLASS [dock|strut]). "dock" makes a
# 40-pixel dock along the top of the left half of a 1440-pixel screen (a
# strut); "strut" a plain window (no dock) reserving 40 pixels along the
# whole top edge, as a panel of a desktop that is not marked a dock does.
# SIGUSR1 makes the main loop hang for 30 s (the client then answers no
# ping). Prints READY once shown.
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

title = sys.argv[1] if len(sys.argv) > 1 else "TwkGtk"
klass = sys.argv[2] if len(sys.argv) > 2 else "TwkGtkWindow"
dock = len(sys.argv) > 3 and sys.argv[3] == "dock"
plain_strut = len(sys.argv) > 3 and sys.argv[3] == "strut"

w = Gtk.Window(title=title)
w.set_wmclass(klass.lower(), klass)
if dock:
    w.set_type_hint(Gdk.WindowTypeHint.DOCK)
    w.set_default_size(720, 40)
    w.move(0, 0)
else:
    w.set_default_size(300, 120)
    w.add(Gtk.Entry())


def set_strut(*_):
    if dock:
        subprocess.run(["xprop", "-id", str(w.get_window().get_xid()), "-f", "_NET_WM_STRUT_PARTIAL", "32c",
                        "-set", "_NET_WM_STRUT_PARTIAL", "0,0,40,0,0,0,0,0,0,719,0,0"], check=True)
    if plain_strut:
        subprocess.run(["xprop", "-id", str(w.get_window().get_xid()), "-f", "_NET_WM_STRUT", "32c",
                        "-set", "_NET_WM_STRUT", "0,0,40,0"], check=True)
    print("READY", flush=True)


def hang(*_):
    time.sleep(30)
    return True


w.connect("map-event", set_strut)
w.connect("destroy", Gtk.main_quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, hang)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
w.show_all()
Gtk.main()
