#!/usr/bin/env python3
"""A bus name whose owner never answers, for the cases that bound a bus call.

Usage: hung_bus_name.py ADDRESS NAME READY_FILE
Connects to the bus at ADDRESS, owns NAME, writes "ready" to READY_FILE and
stops itself (SIGSTOP): every call to NAME then waits for an answer that
never comes, until the caller's own time-out.
"""
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    address, name, ready_file = sys.argv[1:4]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"{name} is owned by another")
    bus.flush_sync(None)
    with open(ready_file, "w") as out:
        out.write("ready")
    os.kill(os.getpid(), signal.SIGSTOP)


if __name__ == "__main__":
    main()
