"""Two monitors of different sizes side by side and random pixels over them, for the tests of
captures that span monitors. A test module takes the fixtures with `from two_monitors import
desktop, screen, glintra`; the program's wrapper and its log records are in capture_helpers."""

from __future__ import annotations

import random
import re
from pathlib import Path
from typing import Iterable

import pytest

import capture_helpers as ch
import desktop as dt
from page_devtools import Page

# The monitors as x, y, width, height: the second one lower, so the desktop has a corner that no
# monitor covers (below the second monitor).
MONITORS = ((0, 0, 1920, 1080), (1920, 0, 1280, 1024))
SCREEN = (3200, 1080)
FALLBACK_DELAY = 1.5
# What a loaded machine may add to a deadline of the program's own.
SLACK = 0.6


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


def crop(rgba: bytes, rect: tuple[int, int, int, int], screen_width: int = SCREEN[0]) -> bytes:
    x, y, width, height = rect
    stride = screen_width * 4
    return b"".join(rgba[row * stride + x * 4 : row * stride + (x + width) * 4] for row in range(y, y + height))


def show_noise(desktop: dt.Desktop, folder: Path, size: tuple[int, int] = SCREEN) -> bytes:
    """Puts random pixels over a screen of this size and gives them as import reads them back: any
    shift between monitors, swapped monitors or lost rows show."""
    width, height = size
    picture = folder / "noise.ppm"
    picture.write_bytes(f"P6 {width} {height} 255\n".encode() + random.Random(1602).randbytes(width * height * 3))
    # display sets the background and ends with status 1 all the same: look at the screen instead.
    desktop.tool("display", "-window", "root", str(picture), check=False, timeout=60)
    rgb = picture.read_bytes().split(b"\n", 1)[1]
    expected = bytearray(b"\xff" * (width * height * 4))
    for channel in range(3):
        expected[channel::4] = rgb[channel::3]
    dt.wait_until(lambda: screen_rgba(desktop) == expected, 20, "the noise on the screen")
    return bytes(expected)


@pytest.fixture(scope="module")
def screen(desktop: dt.Desktop, tmp_path_factory) -> bytes:
    """Random pixels over the whole screen."""
    return show_noise(desktop, tmp_path_factory.mktemp("picture"))


# ---------------------------------------------------------------- the program


@pytest.fixture
def glintra(launch, session_bus, desktop, screen) -> ch.Glintra:
    return ch.started(launch, desktop=desktop, session_bus=session_bus)



def cancel_later(page: Page) -> None:
    """Has an overlay page cancel the capture, the way its Escape key does. The page goes with its
    window, so the call is sent a moment after the inspector's own answer got out."""
    page.evaluate("void setTimeout(() => window.__SHELL__.invoke('cancel_capture', {}), 200)")
    page.close()
