"""An XEmbed system tray for tests, as older panels have it: it owns the screen's tray selection,
docks the icons that ask for it into a strip of one colour, and shows them at the panel's icon size.

A program that finds no status-notifier watcher on the session bus falls back to this kind of tray.
The strip's colour stands for the panel's: dark or light.
"""

from __future__ import annotations

import threading
import time

from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.protocol import event as xevent

import desktop as dt

ICON_SIZE = 24
REQUEST_DOCK = 0
XEMBED_EMBEDDED_NOTIFY = 0


class XEmbedTray:
    """A tray strip at (x, y) whose background is `colour` (0xRRGGBB); docked icons sit side by side."""

    def __init__(self, display: str, colour: int, x: int = 0, y: int = 0, width: int = 240):
        self.connection = xdisplay.Display(display)
        self.x, self.y = x, y
        screen = self.connection.screen()
        self.root = screen.root
        self.strip = self.root.create_window(
            x, y, width, ICON_SIZE, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=colour, override_redirect=True,
            event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask,
        )
        self.strip.map()
        self.icons: list[int] = []
        self._opcode = self.connection.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        self._xembed = self.connection.intern_atom("_XEMBED")
        selection = self.connection.intern_atom(f"_NET_SYSTEM_TRAY_S{self.connection.get_default_screen()}")
        orientation = self.connection.intern_atom("_NET_SYSTEM_TRAY_ORIENTATION")
        self.strip.change_property(orientation, Xatom.CARDINAL, 32, [0])  # horizontal
        self.strip.set_selection_owner(selection, X.CurrentTime)
        self.connection.sync()
        if self.connection.get_selection_owner(selection) != self.strip:
            raise AssertionError("another tray owns the selection")
        # Clients waiting for a tray learn of this one from the MANAGER message on the root window.
        manager = xevent.ClientMessage(
            window=self.root, client_type=self.connection.intern_atom("MANAGER"),
            data=(32, [X.CurrentTime, selection, self.strip.id, 0, 0]),
        )
        self.root.send_event(manager, event_mask=X.StructureNotifyMask)
        self.connection.flush()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stop.is_set():
            while self.connection.pending_events():
                self._handle(self.connection.next_event())
            time.sleep(0.01)

    def _handle(self, event) -> None:
        if event.type in (X.DestroyNotify, X.ReparentNotify) and event.window.id in self.icons:
            if event.type == X.DestroyNotify or event.parent != self.strip:
                self.icons.remove(event.window.id)  # gone, or taken out of the tray
            return
        if event.type != X.ClientMessage or event.client_type != self._opcode:
            return
        _, message, icon_id, *_ = event.data[1]
        # An icon may ask again (when it sees the tray's announcement after asking once).
        if message != REQUEST_DOCK or icon_id in self.icons:
            return
        icon = self.connection.create_resource_object("window", icon_id)
        slot = len(self.icons)
        icon.reparent(self.strip, slot * ICON_SIZE, 0)
        icon.configure(width=ICON_SIZE, height=ICON_SIZE)
        notify = xevent.ClientMessage(
            window=icon, client_type=self._xembed,
            data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, self.strip.id, 0]),
        )
        icon.send_event(notify)
        icon.map()
        self.connection.flush()
        self.icons.append(icon_id)

    def wait_for_icon(self, timeout: float = 30.0) -> tuple[int, int, int, int]:
        """The first docked icon's place on the screen, once it is docked."""
        dt.wait_until(lambda: self.icons, timeout, "an icon to dock in the XEmbed tray")
        return self.x, self.y, ICON_SIZE, ICON_SIZE

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(timeout=5)
        self.connection.close()
