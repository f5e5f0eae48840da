"""A status-notifier host for tests, and a client of the menus that tray items export.

A desktop's tray is a StatusNotifierWatcher on the session bus: tray icons register with it and
export their menu over com.canonical.dbusmenu. A test starts StatusNotifierWatcher on its own
session bus before it starts the program; the program's tray icon then registers, and TrayItem
reads its properties and menu and clicks menu items the way a panel does.
"""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field
from typing import Iterator

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import desktop as dt  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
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


@dataclass(frozen=True)
class Registration:
    """One item as it registered: the connection it lives on and its object path."""

    bus_name: str
    path: str


class StatusNotifierWatcher:
    """org.kde.StatusNotifierWatcher on a session bus, with a host registered, recording the items.

    It serves on a thread of its own with a main context of its own, so the test's thread stays free.
    """

    def __init__(self, bus: dt.SessionBus):
        self._bus = bus
        self._condition = threading.Condition()
        self._registrations: list[Registration] = []
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._started = threading.Event()
        self._error: BaseException | None = None
        self._connection: Gio.DBusConnection | None = None
        self._thread = threading.Thread(target=self._serve, name="sni-watcher", daemon=True)

    # --- life

    def start(self) -> "StatusNotifierWatcher":
        self._thread.start()
        if not self._started.wait(10):
            raise RuntimeError("the status-notifier watcher did not start")
        if self._error is not None:
            raise RuntimeError(f"the status-notifier watcher failed to start: {self._error}")
        return self

    def stop(self) -> None:
        if self._thread.is_alive():
            self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._quit)
            self._thread.join(timeout=5)

    def _quit(self) -> bool:
        if self._connection is not None:
            self._connection.close_sync(None)
        self._loop.quit()
        return GLib.SOURCE_REMOVE

    def _serve(self) -> None:
        self._context.push_thread_default()
        try:
            self._connection = self._bus.connect()
            interface = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
            self._connection.register_object(WATCHER_PATH, interface, self._on_call, self._on_get_property, None)
            reply = self._connection.call_sync(
                "org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus",
                "RequestName",
                GLib.Variant("(su)", (WATCHER_NAME, 4)),  # 4: do not queue
                GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE,
                5000,
                None,
            )
            if reply.unpack()[0] != 1:  # 1: primary owner
                raise RuntimeError(f"{WATCHER_NAME} is owned by another connection")
        except BaseException as error:  # reported by start()
            self._error = error
            self._started.set()
            self._context.pop_thread_default()
            return
        self._started.set()
        self._loop.run()
        self._context.pop_thread_default()

    # --- the watcher's side of the protocol

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation) -> None:
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # Items name either their object path (on the calling connection) or a bus name.
            if service.startswith("/"):
                registration = Registration(sender, service)
            else:
                registration = Registration(service, "/StatusNotifierItem")
            with self._condition:
                self._registrations.append(registration)
                self._condition.notify_all()
            invocation.return_value(None)
            connection.emit_signal(
                None,
                WATCHER_PATH,
                WATCHER_NAME,
                "StatusNotifierItemRegistered",
                GLib.Variant("(s)", (registration.bus_name + registration.path,)),
            )
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self._condition:
                items = [r.bus_name + r.path for r in self._registrations]
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    # --- what tests ask

    @property
    def registrations(self) -> list[Registration]:
        with self._condition:
            return list(self._registrations)

    def wait_for_item(self, timeout: float = 30.0, owner_pid: int | None = None) -> "TrayItem":
        """The first item that registers (from the process owner_pid, when given)."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            with self._condition:
                fresh = self._registrations[seen:]
                seen = len(self._registrations)
                if not fresh:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise AssertionError(f"no tray item registered within {timeout:.1f} s")
                    self._condition.wait(min(left, 0.5))
                    continue
            for registration in fresh:
                if owner_pid is None or self._bus_pid(registration.bus_name) == owner_pid:
                    return TrayItem(self._bus, registration)

    def _bus_pid(self, bus_name: str) -> int | None:
        try:
            return self._bus.call(
                "org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus",
                "GetConnectionUnixProcessID",
                GLib.Variant("(s)", (bus_name,)),
                "(u)",
            ).unpack()[0]
        except GLib.Error:
            return None  # gone already


@dataclass
class MenuEntry:
    """One node of an exported menu, as a panel sees it."""

    id: int
    label: str
    separator: bool
    enabled: bool
    visible: bool
    submenu: bool
    shortcut: bool  # the entry carries a keyboard accelerator
    children: list["MenuEntry"] = field(default_factory=list)

    def walk(self) -> Iterator["MenuEntry"]:
        for child in self.children:
            yield child
            yield from child.walk()

    def shape(self):
        """The entry as plain data: "---" for a separator, (label, [children]) for a submenu, else the label."""
        if self.separator:
            return "---"
        if self.submenu:
            return (self.label, [child.shape() for child in self.children])
        return self.label


def _entry(node) -> MenuEntry:
    entry_id, properties, children = node
    return MenuEntry(
        id=entry_id,
        label=properties.get("label", ""),
        separator=properties.get("type", "standard") == "separator",
        enabled=properties.get("enabled", True),
        visible=properties.get("visible", True),
        submenu=properties.get("children-display", "") == "submenu" or bool(children),
        shortcut=bool(properties.get("shortcut")),
        children=[_entry(child) for child in children],
    )


class TrayItem:
    """A registered status-notifier item: its properties and its exported menu."""

    def __init__(self, bus: dt.SessionBus, registration: Registration):
        self.bus = bus
        self.registration = registration

    def property(self, name: str):
        value = self.bus.call(
            self.registration.bus_name,
            self.registration.path,
            PROPERTIES_INTERFACE,
            "Get",
            GLib.Variant("(ss)", (ITEM_INTERFACE, name)),
            "(v)",
        )
        return value.unpack()[0]

    def menu_path(self) -> str:
        return self.property("Menu")

    def menu(self) -> MenuEntry:
        """The whole menu (the root entry, whose children are the top-level items)."""
        reply = self.bus.call(
            self.registration.bus_name,
            self.menu_path(),
            MENU_INTERFACE,
            "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])),
            "(u(ia{sv}av))",
        )
        _revision, layout = reply.unpack()
        return _entry(layout)

    def find(self, label: str) -> MenuEntry:
        """The menu entry with this label, anywhere in the menu; the ids are the program's own."""
        matches = [entry for entry in self.menu().walk() if entry.label == label and not entry.separator]
        if len(matches) != 1:
            raise AssertionError(f"{len(matches)} menu entries are labelled {label!r}")
        return matches[0]

    def click(self, label: str) -> None:
        """Clicks the entry labelled label, as a panel does when the user picks it."""
        entry = self.find(label)
        self.bus.call(
            self.registration.bus_name,
            self.menu_path(),
            MENU_INTERFACE,
            "Event",
            GLib.Variant("(isvu)", (entry.id, "clicked", GLib.Variant("s", ""), int(time.time()) & 0xFFFFFFFF)),
            None,
        )


def start_watcher(bus: dt.SessionBus) -> StatusNotifierWatcher:
    return StatusNotifierWatcher(bus).start()
