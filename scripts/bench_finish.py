"""Figures of finishing a capture, run by scripts/bench (see its figures(scratch)).

finish_enter_to_clipboard_1920x1080_ms  Enter on a full-screen selection (no annotations) until xclip
                                        finds the new image on the clipboard
finish_enter_to_file_1920x1080_ms       Ctrl+S on the same selection until the PNG is whole in the
                                        save folder
overlay_load_ms_{size}                  the overlay page's own load_ms record (its frame, from the
                                        frame information's arrival to the canvas) at 1920x1080 and
                                        3840x2160

The full-screen selection is made the way a user makes one: a click in window mode on a maximised
window, whose frame fills the screen. Each figure is the median of RUNS captures in one warm
program, after one capture that is not counted.
"""

from __future__ import annotations

import re
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable

from Xlib import Xatom
from Xlib import display as xdisplay

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import desktop as dt  # noqa: E402
from overlay_pages import page_with_label, shown_selection  # noqa: E402
from capture_helpers import START  # noqa: E402
from page_devtools import Inspector, free_port, inspector_env  # noqa: E402

RUNS = 5
SHOWN = re.compile(r"\] overlay shown: overlay-0 ")
LOADED = re.compile(r"\] overlay overlay-0: view=\S+ logical=\S+ image=(\d+)x(\d+) scale=\S+ load_ms=(\d+)$", re.M)


class Session:
    """The program on a desktop of its own, with a fresh home and session bus, its pages open to the
    inspector."""

    def __init__(self, desktop: dt.Desktop, scratch: Path):
        self.desktop = desktop
        self.home = dt.make_home(scratch)
        self.bus = dt.start_session_bus()
        self.env = desktop.env()
        self.env.update(self.home.env(), DBUS_SESSION_BUS_ADDRESS=self.bus.address, XDG_SESSION_TYPE="x11",
                        LANG="C.UTF-8")
        port = free_port()
        self.inspector = Inspector(port)
        self.program = dt.Program([str(dt.binary())], {**self.env, **inspector_env(port)}, cwd=self.home.root)
        try:
            self.program.wait_for_stdout(START, timeout=60)
            dt.wait_until(lambda: self.bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == self.program.pid, 15,
                          "the single-instance name")
        except BaseException:
            self.stop()
            raise

    def stop(self) -> None:
        self.program.stop()
        self.bus.stop()

    def capture(self, *args: str) -> re.Match:
        """Starts a capture with a second launch; gives overlay-0's load record once it is shown."""
        loaded = len(LOADED.findall(self.program.stdout))
        shown = len(SHOWN.findall(self.program.stdout))
        second = dt.Program([str(dt.binary()), "--capture", *args], self.env, cwd=self.home.root)
        try:
            second.wait_exit(timeout=15)
        finally:
            second.stop()
        dt.wait_until(lambda: len(SHOWN.findall(self.program.stdout)) > shown, 20, "overlay-0 to be shown")
        dt.wait_until(lambda: len(LOADED.findall(self.program.stdout)) > loaded, 20, "overlay-0's load record")
        return list(LOADED.finditer(self.program.stdout))[loaded]

    def overlay(self) -> int:
        full = (0, 0, self.desktop.width, self.desktop.height)

        def probe() -> int | None:
            for window in self.desktop.visible_windows([self.program.pid]):
                try:
                    if self.desktop.window_geometry(window) == full:
                        return window
                except subprocess.CalledProcessError:
                    pass  # closed between the search and the query
            return None

        return dt.wait_until(probe, 10, "the overlay on the screen")

    def wait_focused(self, window: int) -> None:
        def focused() -> bool:
            done = self.desktop.tool("xdotool", "getwindowfocus", check=False)
            return done.stdout.strip() == str(window).encode()

        dt.wait_until(focused, 10, "the overlay to take the keyboard focus")

    def wait_closed(self, window: int) -> None:
        dt.wait_until(lambda: window not in self.desktop.visible_windows([self.program.pid]), 10,
                      "the overlay to close")


def median_or_na(name: str, values: list[float], why: str) -> None:
    if len(values) == RUNS:
        print(f"{name}={statistics.median(values):.1f} ms")
    else:
        print(f"{name}=n/a ms  # TODO: {why} ({len(values)} of {RUNS} runs measured)")


# ---------------------------------------------------------------- from Enter to the image


def clipboard_has_png(desktop: dt.Desktop) -> bool:
    done = desktop.tool("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o", check=False)
    return done.returncode == 0 and b"image/png" in done.stdout.split()


def whole_png(folder: Path, before: set[Path]) -> Path | None:
    """A new PNG in folder whose last chunk has arrived (the IEND chunk ends every PNG)."""
    for path in set(folder.glob("*.png")) - before if folder.is_dir() else ():
        try:
            if path.read_bytes().endswith(b"IEND\xaeB`\x82"):
                return path
        except OSError:
            pass
    return None


def select_whole_screen(session: Session) -> int:
    """A window-mode capture, and a click on the maximised window that fills the screen; gives the
    overlay once it shows the selection and holds the keyboard focus."""
    session.capture("window")
    overlay = session.overlay()
    page = page_with_label(session.inspector, "overlay-0")
    try:
        middle = (session.desktop.width // 2, session.desktop.height // 2)
        session.desktop.tool(
            "xdotool",
            "mousemove", "--sync", str(middle[0] + 9), str(middle[1] + 9),
            "mousemove", "--sync", str(middle[0]), str(middle[1]),
            "click", "1",
        )  # fmt: skip
        whole = [0, 0, session.desktop.width, session.desktop.height]
        dt.wait_until(lambda: shown_selection(page) == whole, 10, "the whole screen selected")
    finally:
        page.close()
    session.wait_focused(overlay)
    return overlay


def enter_to_clipboard(session: Session) -> float:
    # Text on the clipboard first, so that only the program's new image offers image/png.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"before", env=session.env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    dt.wait_until(lambda: not clipboard_has_png(session.desktop), 10, "text on the clipboard")
    overlay = select_whole_screen(session)
    began = time.monotonic()
    session.desktop.key("Return")
    dt.wait_until(lambda: clipboard_has_png(session.desktop), 20, "the image on the clipboard", interval=0.005)
    spent = time.monotonic() - began
    session.wait_closed(overlay)
    return spent


def ctrl_s_to_file(session: Session) -> float:
    folder = session.home.root / "Pictures" / "Glintra"
    before = set(folder.glob("*.png")) if folder.is_dir() else set()
    overlay = select_whole_screen(session)
    began = time.monotonic()
    session.desktop.key("ctrl+s")
    dt.wait_until(lambda: whole_png(folder, before), 20, "the saved file", interval=0.005)
    spent = time.monotonic() - began
    session.wait_closed(overlay)
    # Names have a resolution of a second: the next save must not land on this one's name.
    time.sleep(1.0)
    return spent


def maximised_window(desktop: dt.Desktop) -> xdisplay.Display:
    """A plain window, maximised by the window manager so that its frame fills the screen (a terminal
    would keep to whole character cells and leave a strip); it lives as long as the connection."""
    connection = xdisplay.Display(desktop.display)
    try:
        screen = connection.screen()
        window = screen.root.create_window(0, 0, 800, 600, 0, screen.root_depth, background_pixel=screen.white_pixel)
        window.set_wm_name("bench window")
        window.set_wm_class("benchwindow", "BenchWindow")
        atom = connection.intern_atom
        maximised = [atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")]
        window.change_property(atom("_NET_WM_STATE"), Xatom.ATOM, 32, maximised)
        window.map()
        connection.sync()

        def fills_screen() -> bool:
            text = desktop.tool("xprop", "-id", str(window.id), "_NET_FRAME_EXTENTS", check=False).stdout.decode()
            extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)", text)
            if not extents:
                return False
            left, right, top, bottom = (int(v) for v in extents.groups())
            x, y, width, height = desktop.window_geometry(window.id)
            framed = (x - left, y - top, width + left + right, height + top + bottom)
            return framed == (0, 0, desktop.width, desktop.height)

        dt.wait_until(fills_screen, 20, "the maximised window to fill the screen")
    except BaseException:
        connection.close()
        raise
    return connection


def finish_figures(scratch: Path) -> None:
    names = ("finish_enter_to_clipboard_1920x1080_ms", "finish_enter_to_file_1920x1080_ms")
    measured: dict[str, list[float]] = {name: [] for name in names}
    why = "the finish did not complete"
    desktop = dt.start_desktop(1920, 1080)
    window = session = None
    try:
        window = maximised_window(desktop)
        session = Session(desktop, scratch / "finish")
        for run in range(RUNS + 1):
            clipboard, file = enter_to_clipboard(session), ctrl_s_to_file(session)
            if run > 0:  # the first finish of a program pays for its encoder threads and folders
                measured[names[0]].append(clipboard * 1000)
                measured[names[1]].append(file * 1000)
    except AssertionError as failure:
        why = str(failure).splitlines()[0]
    finally:
        if session:
            session.stop()
        if window:
            window.close()
        desktop.stop()
    for name in names:
        median_or_na(name, measured[name], why)


# ---------------------------------------------------------------- the page's frame load


def cancel(session: Session) -> None:
    overlay = session.overlay()
    session.wait_focused(overlay)
    session.desktop.key("Escape")
    session.wait_closed(overlay)


def load_figures(scratch: Path) -> None:
    for width, height in ((1920, 1080), (3840, 2160)):
        name = f"overlay_load_ms_{width}x{height}"
        loads: list[float] = []
        why = "the overlay page did not load its frame"
        desktop = dt.start_desktop(width, height)
        session = None
        try:
            session = Session(desktop, scratch / name)
            for run in range(RUNS + 1):
                record = session.capture()
                if record.group(1, 2) != (str(width), str(height)):
                    raise AssertionError(f"a frame of {record.group(1)}x{record.group(2)}")
                if run > 0:  # the first overlay of a program starts its web process
                    loads.append(float(record.group(3)))
                cancel(session)
        except AssertionError as failure:
            why = str(failure).splitlines()[0]
        finally:
            if session:
                session.stop()
            desktop.stop()
        median_or_na(name, loads, why)


def figures(scratch: Path) -> None:
    steps: list[Callable[[Path], None]] = [finish_figures, load_figures]
    for step in steps:
        step(scratch)
        sys.stdout.flush()


if __name__ == "__main__":
    import tempfile

    figures(Path(tempfile.mkdtemp(prefix="glintra-bench-finish-")))
