#!/usr/bin/python3
"""A notification area of the tests' own on the session bus.

    status_notifier_host.py watch FILE [--refuse-first]
        Owns org.kde.StatusNotifierWatcher and writes one line per item that
        registers to FILE: "<bus name> <object path>". Runs until killed.
        With --refuse-first, the first registration is answered with an
        error, as an area that is not ready yet answers it.
    status_notifier_host.py has-watcher
        Prints "yes" once the watcher's name is owned on the bus, else "no".
    status_notifier_host.py describe NAME PATH
        Prints the item as JSON: its properties and the labels of its menu.
    status_notifier_host.py click NAME PATH LABEL
        Clicks the menu entry of that label, as a panel does.
    status_notifier_host.py middle-click NAME PATH
        Middle-clicks the icon (the item's secondary activation).
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def watch(path, option=None):
    items = []
    refusals = [1] if option == "--refuse-first" else []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(connection, sender, _object, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem" and refusals:
            refusals.pop()
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "not ready")
            return
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            # An item names itself by its object path (its sender is the bus
            # name) or by a bus name (then the path is the usual one).
            name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(f"{name}{item_path}")
            with open(path, "a") as out:
                out.write(f"{name} {item_path}\n")
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def on_property(_connection, _sender, _object, _interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def on_bus(connection, _name):
        connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_property, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     on_bus, None, None)
    GLib.MainLoop().run()


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, parameters, reply_type):
    return bus().call_sync(name, path, interface, method, parameters, GLib.VariantType(reply_type),
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()


def item_properties(name, path):
    (props,) = call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                    GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
    return props


def menu_entries(name, menu_path):
    _revision, (_id, _props, children) = call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return [{"id": child[0], "label": child[1].get("label", "")} for child in children]


def has_watcher():
    (owned,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), "(b)")
    print("yes" if owned else "no")


def describe(name, path):
    props = item_properties(name, path)
    print(json.dumps({
        "id": props.get("Id"),
        "status": props.get("Status"),
        "iconName": props.get("IconName"),
        "iconThemePath": props.get("IconThemePath"),
        "toolTip": props.get("ToolTip"),
        "menu": menu_entries(name, props["Menu"]),
    }))


def click(name, path, label):
    menu_path = item_properties(name, path)["Menu"]
    for entry in menu_entries(name, menu_path):
        if entry["label"] == label:
            call(name, menu_path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
            return
    sys.exit(f"no menu entry {label!r}")


def middle_click(name, path):
    call(name, path, "org.kde.StatusNotifierItem", "SecondaryActivate", GLib.Variant("(ii)", (0, 0)), "()")


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    {"watch": watch, "has-watcher": has_watcher, "describe": describe, "click": click, "middle-click": middle_click}[command](*arguments)
