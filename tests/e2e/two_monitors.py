"""Two monitors of different sizes side by side, and a running program on them: the desktop, the
picture on it, the program's log records, windows and pages, for the tests of captures that span
monitors. A test module takes the fixtures with `from two_monitors import desktop, screen, glintra`."""

from __future__ import annotations

import random
import re
import subprocess
import time
from typing import Iterable

import pytest

import desktop as dt
from page_devtools import Inspector, Page, free_port, inspector_env

# The monitors as x, y, width, height: the second one lower, so the desktop has a corner that no
# monitor covers (below the second monitor).
MONITORS = ((0, 0, 1920, 1080), (1920, 0, 1280, 1024))
SCREEN = (3200, 1080)
FALLBACK_DELAY = 1.5
# What a loaded machine may add to a deadline of the program's own.
SLACK = 0.6


def record(level: str, target: str, message: str) -> re.Pattern:
    return re.compile(rf"^\[[^\]]+\]\[[^\]]+\]\[{level}\]\[{re.escape(target)}\] {message}$", re.M)


START = record("INFO", "glintra_lib", r"Glintra starting, session=.*")
CAPTURED = record("INFO", "glintra_lib::capture", r"capture_ms=\d+ monitors=(\d+)")
PLACED = record("INFO", "glintra_lib::overlay", r"overlay (overlay-\d+): monitor=\((-?\d+),(-?\d+) (\d+)x(\d+)\) .*")
OVERLAYS_BUILT = record("INFO", "glintra_lib::overlay", r"overlay_ms=\d+")
SHOWN = record("INFO", "glintra_lib::overlay", r"overlay shown: (overlay-\d+) .*")
NOT_READY = record("WARN", "glintra_lib::overlay", r"(overlay-\d+) not ready after 1\.5s, showing anyway")
DROPPED = record("INFO", "glintra_lib", re.escape("capture already in progress, ignoring hotkey"))
STALE = record("WARN", "glintra_lib", re.escape("resetting stale capture state"))
FAILED = re.compile(r"\]\[ERROR\]\[glintra_lib\] capture failed: .*$", re.M)


# ---------------------------------------------------------------- the desktop


@pytest.fixture(scope="module")
def desktop() -> Iterable[dt.Desktop]:
    """Two monitors: 1920 x 1080 (primary) and 1280 x 1024 to its right."""
    screen = dt.start_desktop(monitors=2)
    try:
        x, y, width, height = MONITORS[1]
        screen.tool("xrandr", "--addmode", "DUMMY1", f"{width}x{height}", check=False)
        screen.tool("xrandr", "--output", "DUMMY1", "--mode", f"{width}x{height}", "--pos", f"{x}x{y}")
        listed = screen.tool("xrandr", "--listmonitors").stdout.decode()
        found = [tuple(int(v) for v in m) for m in re.findall(r"(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", listed)]
        assert sorted((mx, my, mw, mh) for mw, mh, mx, my in found) == sorted(MONITORS), listed
        screen.monitors = list(MONITORS)
        screen.width, screen.height = SCREEN
        yield screen
    finally:
        screen.stop()


def screen_rgba(desktop: dt.Desktop) -> bytes:
    return desktop.tool("import", "-window", "root", "-depth", "8", "rgba:-").stdout


def crop(rgba: bytes, rect: tuple[int, int, int, int]) -> bytes:
    x, y, width, height = rect
    stride = SCREEN[0] * 4
    return b"".join(rgba[row * stride + x * 4 : row * stride + (x + width) * 4] for row in range(y, y + height))


@pytest.fixture(scope="module")
def screen(desktop: dt.Desktop, tmp_path_factory) -> bytes:
    """Random pixels over the whole screen, as import reads them back: any shift between monitors,
    swapped monitors or lost rows show."""
    width, height = SCREEN
    picture = tmp_path_factory.mktemp("picture") / "noise.ppm"
    picture.write_bytes(f"P6 {width} {height} 255\n".encode() + random.Random(1602).randbytes(width * height * 3))
    # display sets the background and ends with status 1 all the same: look at the screen instead.
    desktop.tool("display", "-window", "root", str(picture), check=False, timeout=60)
    rgb = picture.read_bytes().split(b"\n", 1)[1]
    expected = bytearray(b"\xff" * (width * height * 4))
    for channel in range(3):
        expected[channel::4] = rgb[channel::3]
    dt.wait_until(lambda: screen_rgba(desktop) == expected, 20, "the noise on the screen")
    return bytes(expected)


# ---------------------------------------------------------------- the program


class Glintra:
    """A running program, the inspector of its pages, and the requests a user sends it."""

    def __init__(self, launch, session_bus: dt.SessionBus, desktop: dt.Desktop, *args: str,
                 env: dict[str, str] | None = None):
        self.port = free_port()
        self.launch = launch
        self.desktop = desktop
        self.program = launch(*args, env={**(env or {}), **inspector_env(self.port)})
        self.program.wait_for_stdout(START)
        self.inspector = Inspector(self.port)
        dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == self.program.pid, 15,
                      "the single-instance name")

    def count(self, pattern: re.Pattern) -> int:
        return len(pattern.findall(self.program.stdout))

    def wait_count(self, pattern: re.Pattern, wanted: int, timeout: float = 20.0) -> None:
        dt.wait_until(lambda: self.count(pattern) >= wanted or self._ended(), timeout, f"{wanted} × {pattern.pattern}")

    def _ended(self) -> bool:
        if not self.program.running():
            raise AssertionError(f"the program ended:\n{self.program.stdout}\n{self.program.stderr}")
        return False

    def request(self, *args: str) -> None:
        """A second launch: it hands its arguments over and ends at once."""
        second = self.launch(*args, unset=("WEBKIT_INSPECTOR_HTTP_SERVER",))
        assert second.wait_exit(timeout=15) == 0, second.stderr

    def arrival(self, pattern: re.Pattern, index: int = 0) -> float:
        """Seconds from the spawn until the index-th record of pattern arrived."""
        return self.program.seconds_until_stdout(list(pattern.finditer(self.program.stdout))[index])

    def windows(self) -> dict[int, tuple[int, int, int, int]]:
        found = {}
        # Only the main process owns windows; its web processes draw into them.
        for window in self.desktop.visible_windows([self.program.pid]):
            try:
                found[window] = self.desktop.window_geometry(window)
            except (subprocess.CalledProcessError, AttributeError):
                pass  # went away between the search and the query
        return found

    def overlays(self) -> dict[tuple[int, int, int, int], int]:
        """The mapped windows that cover a whole monitor, by their geometry; none when two share one."""
        found = [(geometry, window) for window, geometry in self.windows().items() if geometry in MONITORS]
        by_geometry = dict(found)
        return by_geometry if len(by_geometry) == len(found) else {}

    def page(self, label: str | re.Pattern, timeout: float = 20.0) -> Page:
        """The page of the window with this label (or a label that matches the pattern)."""
        matches = label.fullmatch if isinstance(label, re.Pattern) else label.__eq__

        def probe() -> Page | None:
            for target in self.inspector.targets():
                try:
                    page = Page(self.inspector.address, target, timeout=5)
                except Exception:  # noqa: BLE001 - closed meanwhile
                    continue
                try:
                    if matches(page.evaluate("window.__SHELL__ ? window.__SHELL__.label : ''", timeout=5)):
                        return page
                except Exception:  # noqa: BLE001 - still loading, or closed meanwhile
                    pass
                page.close()
            return None

        return dt.wait_until(probe, timeout, f"the page of {label}", interval=0.2)


@pytest.fixture
def glintra(launch, session_bus, desktop, screen) -> Glintra:
    return Glintra(launch, session_bus, desktop)



def cancel_later(page: Page) -> None:
    """Has an overlay page cancel the capture, the way its Escape key does. The page goes with its
    window, so the call is sent a moment after the inspector's own answer got out."""
    page.evaluate("void setTimeout(() => window.__SHELL__.invoke('cancel_capture', {}), 200)")
    page.close()
