#!/usr/bin/env python3
"""A desktop panel's notification area for the desktop road tests.

Usage: tray_panel.py

It owns org.kde.StatusNotifierWatcher on the session bus, as a panel that shows
StatusNotifierItems does, and reads a registered item the way such a panel
reads it. It prints one line of JSON for each event and each command read on
standard input:
  {"ready": true}                      once the watcher's name is owned
  {"registered": SERVICE}              when an item registers (unasked)
  item SERVICE  -> {"title", "status", "menu", "icon_sizes": [..]}
  menu SERVICE  -> {"entries": [{"id", "label", "enabled", "visible", "icon"}]}
                   ("icon": true when the entry carries its picture)
  click SERVICE ID -> {"clicked": ID} once the item took the click
SERVICE is the name the item registered with (its bus name, or a bus name and
an object path). Errors answer {"error": TEXT}.
"""
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

INTROSPECTION = f"""
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def reply(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


class Panel:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call, self.on_get, None)
        Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: reply({"ready": True}),
                                       lambda *_: reply({"error": "the watcher's name is taken"}))
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.on_input)

    def on_call(self, _bus, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may register an object path only; the bus name is then
            # the caller's.
            if service.startswith("/"):
                service = f"{sender}{service}"
            self.items.append(service)
            self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                 GLib.Variant("(s)", (service,)))
            reply({"registered": service, "sender": sender})
        invocation.return_value(None)

    def on_get(self, _bus, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    @staticmethod
    def split(service):
        if "/" in service:
            name, path = service.split("/", 1)
            return name, "/" + path
        return service, "/StatusNotifierItem"

    def prop(self, name, path, iface, prop):
        out = self.bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (iface, prop)), None, Gio.DBusCallFlags.NONE, 5000, None)
        return out.unpack()[0]

    def item(self, service):
        name, path = self.split(service)
        pixmaps = self.prop(name, path, ITEM, "IconPixmap")
        return {"title": self.prop(name, path, ITEM, "Title"), "status": self.prop(name, path, ITEM, "Status"),
                "menu": self.prop(name, path, ITEM, "Menu"),
                "icon_sizes": [[w, h, len(data)] for (w, h, data) in pixmaps]}

    def menu(self, service):
        name, path = self.split(service)
        menu_path = self.prop(name, path, ITEM, "Menu")
        out = self.bus.call_sync(name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), None,
                                 Gio.DBusCallFlags.NONE, 5000, None)
        _revision, (_id, _props, children) = out.unpack()
        entries = []
        for child in children:
            cid, props, _ = child
            label = props.get("label", "---" if props.get("type") == "separator" else "")
            entries.append({"id": cid, "label": label, "enabled": props.get("enabled", True),
                            "visible": props.get("visible", True), "icon": bool(props.get("icon-data"))})
        return {"entries": entries, "menu": menu_path}

    def click(self, service, entry):
        name, path = self.split(service)
        menu_path = self.prop(name, path, ITEM, "Menu")
        # What a panel sends when a person picks the entry: the menu is about
        # to show, then the entry is clicked.
        self.bus.call_sync(name, menu_path, MENU, "AboutToShow", GLib.Variant("(i)", (0,)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)
        self.bus.call_sync(name, menu_path, MENU, "Event",
                           GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), int(time.time()) & 0xFFFFFFFF)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)
        return {"clicked": entry}

    def on_input(self, source, condition):
        if condition & GLib.IO_HUP and not (condition & GLib.IO_IN):
            loop.quit()
            return False
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        try:
            if words[0] == "item":
                reply(self.item(words[1]))
            elif words[0] == "menu":
                reply(self.menu(words[1]))
            elif words[0] == "click":
                reply(self.click(words[1], int(words[2])))
            else:
                reply({"error": f"unknown command {words[0]}"})
        except GLib.Error as e:
            reply({"error": e.message})
        except (IndexError, ValueError) as e:
            reply({"error": str(e)})
        return True


loop = GLib.MainLoop()
Panel()
loop.run()
