#!/usr/bin/python3
"""Reads and clicks the application's tray icon the way a desktop's tray does:
over the session bus named by DBUS_SESSION_BUS_ADDRESS, through the
StatusNotifierWatcher, the item's properties and its com.canonical.dbusmenu.

  tray_probe.py register-host       announce a tray host to the watcher
  tray_probe.py snapshot            print {"items", "tooltip", "menu"} as JSON
  tray_probe.py click ID            send "clicked" to the menu entry ID
  tray_probe.py notifications       serve org.freedesktop.Notifications (with
                                    body markup) and print each notification
                                    as a JSON line {"summary", "body"}
"""
import json
import sys
import time

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def prop(dest, path, iface, name):
    return call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (iface, name)), "(v)")[0]


def first_item():
    items = prop(WATCHER, WATCHER_PATH, WATCHER, "RegisteredStatusNotifierItems")
    if not items:
        return None, None
    entry = items[0]
    service, _, path = entry.partition("/")
    return service, "/" + path if path else "/StatusNotifierItem"


def menu_tree(node):
    ident, props, children = node
    entry = {"id": ident}
    for key in ("label", "enabled", "visible", "type", "children-display"):
        if key in props:
            entry[key] = props[key]
    if children:
        entry["children"] = [menu_tree(c) for c in children]
    return entry


def snapshot():
    service, path = first_item()
    if service is None:
        return {"items": [], "tooltip": None, "menu": None}
    tooltip = prop(service, path, ITEM_IFACE, "ToolTip")
    menu_path = prop(service, path, ITEM_IFACE, "Menu")
    layout = call(service, menu_path, MENU_IFACE, "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return {
        "items": prop(WATCHER, WATCHER_PATH, WATCHER, "RegisteredStatusNotifierItems"),
        "tooltip": {"title": tooltip[2], "text": tooltip[3]},
        "menu": menu_tree(layout[1]),
    }


def click(ident):
    service, path = first_item()
    menu_path = prop(service, path, ITEM_IFACE, "Menu")
    call(service, menu_path, MENU_IFACE, "Event",
         GLib.Variant("(isvu)", (int(ident), "clicked", GLib.Variant("i", 0), int(time.time()))))


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def serve_notifications():
    sent = [0]

    def on_call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "Notify":
            args = params.unpack()
            print(json.dumps({"summary": args[3], "body": args[4]}), flush=True)
            sent[0] += 1
            invocation.return_value(GLib.Variant("(u)", (sent[0],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("probe", "test", "1", "1.2")))
        else:
            invocation.return_value(None)

    info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
    bus.register_object("/org/freedesktop/Notifications", info.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print(json.dumps({"ready": True}), flush=True),
                                   lambda *_: loop.quit())
    loop.run()


def main():
    command = sys.argv[1]
    if command == "register-host":
        call(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierHost",
             GLib.Variant("(s)", ("org.kde.StatusNotifierHost-test",)))
    elif command == "snapshot":
        print(json.dumps(snapshot()))
    elif command == "notifications":
        serve_notifications()
    elif command == "click":
        click(sys.argv[2])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
