"""X11 tools the capture tests need beyond the desktop harness: key grabs of another client,
the screen's pixels, another program's window, and a clipboard manager.

Everything here talks to the real X server of the test desktop.
"""

from __future__ import annotations

import random
import re
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, Mapping

from Xlib import X, XK
from Xlib import display as xdisplay
from Xlib import error as xerror

import desktop as dt

# ---------------------------------------------------------------- key grabs of another client

CONTROL_SHIFT = X.ControlMask | X.ShiftMask


def _grab(connection: xdisplay.Display, keysym_name: str, modifiers: int) -> tuple[int, bool]:
    """Grabs the key on the root window; (keycode, whether the server refused it with BadAccess)."""
    keysym = XK.string_to_keysym(keysym_name)
    if keysym == 0:
        raise ValueError(f"unknown key name {keysym_name!r}")
    keycode = connection.keysym_to_keycode(keysym)
    if keycode == 0:
        raise ValueError(f"key {keysym_name!r} has no key code on this server")
    refused = xerror.CatchError(xerror.BadAccess)
    connection.screen().root.grab_key(
        keycode, modifiers, False, X.GrabModeAsync, X.GrabModeAsync, onerror=refused
    )
    # The refusal arrives asynchronously: only a round trip makes it visible.
    connection.sync()
    return keycode, refused.get_error() is not None


class KeyGrab:
    """Makes sure a client other than the program under test holds a key combination until
    release(): grabs it, unless another client already does (a window manager often binds Print)."""

    def __init__(self, display: str, keysym_name: str, modifiers: int = 0):
        self._connection: xdisplay.Display | None = xdisplay.Display(display)
        self._modifiers = modifiers
        try:
            self._keycode, refused = _grab(self._connection, keysym_name, modifiers)
        except BaseException:
            self._connection.close()
            raise
        if refused:
            # Someone else has it, which is all the caller asks for.
            self._connection.close()
            self._connection = None

    def release(self) -> None:
        if self._connection is None:
            return
        self._connection.screen().root.ungrab_key(self._keycode, self._modifiers)
        self._connection.close()
        self._connection = None

    def __enter__(self) -> KeyGrab:
        return self

    def __exit__(self, *_) -> None:
        self.release()


def key_is_taken(display: str, keysym_name: str, modifiers: int = 0) -> bool:
    """Whether another client holds the combination: a grab of our own is refused. A free key is
    let go again at once."""
    connection = xdisplay.Display(display)
    try:
        keycode, refused = _grab(connection, keysym_name, modifiers)
        if not refused:
            connection.screen().root.ungrab_key(keycode, modifiers)
            connection.sync()
        return refused
    finally:
        connection.close()


# ---------------------------------------------------------------- pixels


@dataclass(frozen=True)
class Pixels:
    """An image as 8-bit RGBA rows, top to bottom."""

    width: int
    height: int
    rgba: bytes

    def __repr__(self) -> str:  # the bytes would flood a failure report
        return f"Pixels({self.width}x{self.height})"

    def differing_pixels(self, other: Pixels) -> int:
        """How many pixels differ (the whole count when the sizes differ)."""
        if (self.width, self.height) != (other.width, other.height):
            return max(self.width * self.height, other.width * other.height)
        if self.rgba == other.rgba:
            return 0
        return sum(1 for i in range(0, len(self.rgba), 4) if self.rgba[i : i + 4] != other.rgba[i : i + 4])


def decode_png(data: bytes | None) -> Pixels:
    """The pixels of a PNG file's bytes, as ImageMagick decodes them (any colour type to RGBA)."""
    if data is None or not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        raise AssertionError(f"not a PNG: {data[:16] if data else data!r}")
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    done = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=data, capture_output=True, timeout=60)
    assert done.returncode == 0, f"ImageMagick cannot decode it: {done.stderr.decode(errors='replace')}"
    return Pixels(width, height, done.stdout)


def screen_pixels(desktop: dt.Desktop) -> Pixels:
    """What the X server shows on the whole screen now (import of the root window)."""
    rgba = desktop.tool("import", "-window", "root", "-depth", "8", "rgba:-").stdout
    assert len(rgba) == desktop.width * desktop.height * 4, "import gave a picture of another size"
    return Pixels(desktop.width, desktop.height, rgba)


def show_on_root(desktop: dt.Desktop, picture: Pixels, scratch: Path) -> None:
    """Makes the picture the root window's background; returns once the screen shows it."""
    raw = scratch / "root-picture.rgba"
    raw.write_bytes(picture.rgba)
    # display exits with status 1 after setting a root background: the pixels are what counts.
    desktop.tool("display", "-window", "root", "-size", f"{picture.width}x{picture.height}", "-depth", "8",
                 f"rgba:{raw}", check=False)
    dt.wait_until(lambda: screen_pixels(desktop).rgba == picture.rgba, 15, "the picture on the screen")


def plain_root(desktop: dt.Desktop) -> None:
    desktop.tool("xsetroot", "-solid", "black")


def noise_picture(width: int, height: int, seed: int) -> Pixels:
    """Opaque pixels of random colours fixed by the seed: any shift, swap or lost row shows."""
    rgb = random.Random(seed).randbytes(width * height * 3)
    rgba = bytearray(b"\xff" * (width * height * 4))
    for channel in range(3):
        rgba[channel::4] = rgb[channel::3]
    return Pixels(width, height, bytes(rgba))


# ---------------------------------------------------------------- a clipboard manager


class ClipboardManager:
    """Diodon, a clipboard manager that keeps the clipboard's content, images included, after the
    program that offered it has gone."""

    def __init__(self, desktop: dt.Desktop, env: Mapping[str, str], home: Path):
        # Its settings live in a key file in its own config folder instead of dconf.
        settings = home / "diodon-config"
        (settings / "glib-2.0" / "settings").mkdir(parents=True, exist_ok=True)
        (settings / "glib-2.0" / "settings" / "keyfile").write_text(
            "[net/launchpad/diodon/clipboard]\nadd-images=true\nkeep-clipboard-content=true\n"
        )
        self._env = dict(env, GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=str(settings))
        self._desktop = desktop
        self.program = dt.Program(["diodon"], self._env, cwd=home)

    def wait_ready(self, timeout: float = 60.0) -> None:
        """Returns once the manager brings back a text whose owner has quit: it watches the clipboard."""
        probe = f"clipboard-probe-{time.monotonic_ns()}".encode()
        deadline = time.monotonic() + timeout
        while True:
            owner = subprocess.Popen(
                ["xclip", "-quiet", "-selection", "clipboard", "-i"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self._desktop.env(),
            )
            owner.stdin.write(probe)
            owner.stdin.close()
            try:
                # Long enough for the manager to notice the new owner and read its text.
                time.sleep(0.5)
            finally:
                owner.kill()
                owner.wait()
            try:
                dt.wait_until(lambda: self._desktop.clipboard("UTF8_STRING") == probe, 2, "the probe text back")
                return
            except AssertionError:
                if not self.program.running():
                    raise AssertionError(f"diodon ended: {self.program.stderr}") from None
                if time.monotonic() > deadline:
                    raise

    def stop(self) -> None:
        self.program.stop()


# ---------------------------------------------------------------- windows


def visible(desktop: dt.Desktop, windows: Iterable[int]) -> list[tuple[int, str, tuple[int, int, int, int]]]:
    """(window, title, geometry) of each window that is still there."""
    described = []
    for window in windows:
        try:
            described.append((window, desktop.window_title(window), desktop.window_geometry(window)))
        except (subprocess.CalledProcessError, AttributeError):
            continue  # unmapped while we looked
    return described


class DestroyWatch:
    """Notes the wall-clock time at which a window is destroyed, as the X server tells it. A
    thread blocks on the server's events, so the time is not that of the next poll, which a busy
    machine may run late."""

    def __init__(self, display: str, window: int):
        self._connection = xdisplay.Display(display)
        self._done = threading.Event()
        self.destroyed_at: float | None = None
        gone = xerror.CatchError(xerror.BadWindow)
        target = self._connection.create_resource_object("window", window)
        target.change_attributes(event_mask=X.StructureNotifyMask, onerror=gone)
        self._connection.sync()
        if gone.get_error() is not None:
            self._connection.close()
            raise AssertionError(f"window {window} was gone before it was watched")
        self._window = window
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self) -> None:
        try:
            while True:
                event = self._connection.next_event()
                if event.type == X.DestroyNotify and event.window.id == self._window:
                    self.destroyed_at = time.time()
                    return
        except Exception:  # noqa: BLE001 - the connection closed under us: no time to note
            return
        finally:
            self._done.set()

    def gone(self) -> bool:
        return self._done.is_set()

    def wait(self, timeout: float) -> float:
        """The time of the destruction; fails if the window still exists after timeout seconds."""
        try:
            if not self._done.wait(timeout) or self.destroyed_at is None:
                raise AssertionError(f"window {self._window} still exists after {timeout:.1f} s")
            return self.destroyed_at
        finally:
            self._connection.close()


def open_terminal(desktop: dt.Desktop, title: str, geometry: str = "80x20+100+300") -> dt.Program:
    """An xterm of the given title, once it is on the screen. No shell inside: the user's start-up
    files may set the title (Debian's .bashrc sets it to user@host: folder in an xterm)."""
    terminal = dt.Program(["xterm", "-T", title, "-geometry", geometry, "-e", "sleep", "infinity"], desktop.env())
    try:
        dt.wait_until(lambda: desktop.visible_windows([terminal.pid]), 15, "the xterm window")
    except BaseException:
        terminal.stop()
        raise
    return terminal


# ---------------------------------------------------------------- terminals to capture


@dataclass(frozen=True)
class Xterm:
    title: str
    app_name: str  # the class part of WM_CLASS
    geometry: str  # columns x rows + x + y, as the user asks for it
    window: int = 0


def start_xterm(desktop: dt.Desktop, xterm: Xterm, started: list[subprocess.Popen]) -> Xterm:
    started.append(
        subprocess.Popen(
            # No shell inside: one whose start-up files are slow prints its prompt after the test has
            # looked at the screen, and the captured pixels would differ from the ones looked at.
            ["xterm", "-T", xterm.title, "-class", xterm.app_name, "-geometry", xterm.geometry,
             "-e", "sleep", "infinity"],
            env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        )
    )
    [window] = dt.wait_until(
        lambda: desktop.search_windows("--onlyvisible", "--name", f"^{re.escape(xterm.title)}$"), 20, xterm.title
    )
    # Managed: openbox has framed it and says how thick the frame is.
    dt.wait_until(lambda: frame_extents(desktop, window), 10, f"{xterm.title} to be framed")
    return Xterm(xterm.title, xterm.app_name, xterm.geometry, window)


def frame_extents(desktop: dt.Desktop, window: int) -> tuple[int, int, int, int] | None:
    text = desktop.tool("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False).stdout.decode()
    found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", text)
    return tuple(int(v) for v in found.groups()) if found else None


def on_screen(desktop: dt.Desktop, xterm: Xterm) -> tuple[int, int, int, int]:
    """The window as the user sees it, frame included, in pixels of the desktop."""
    x, y, width, height = desktop.window_geometry(xterm.window)
    left, right, top, bottom = frame_extents(desktop, xterm.window)
    return x - left, y - top, width + left + right, height + top + bottom
