"""Window mode on two monitors: each overlay's page gets the windows of the desktop that lie on its
monitor, top-most first and clipped to it, without minimised windows and without the program's
own. The windows are real xterms managed by openbox; where they are is read back from the server."""

from __future__ import annotations

import re
import subprocess
from typing import Iterable

import pytest

import capture_helpers as ch
import desktop as dt
from x11_helpers import Xterm, on_screen, start_xterm
from two_monitors import (  # noqa: F401 - desktop, screen and glintra are fixtures
    MONITORS,
    cancel_later,
    desktop,
    glintra,
    screen,
)


# Across the border of the two monitors; low on the second monitor, so that its lower part falls
# below that monitor's bottom edge; and one that the user minimised.
STRADDLING = Xterm("straddling shell", "ProbeStraddle", "80x10+1700+100")
LOW = Xterm("low shell", "ProbeLow", "60x30+2400+700")
MINIMISED = Xterm("minimised shell", "ProbeMinimised", "60x20+200+300")


def stacking(desktop: dt.Desktop) -> list[int]:
    """The managed windows, top-most first."""
    text = desktop.tool("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout.decode()
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", text)][::-1]


def clipped(rect: tuple[int, int, int, int], monitor: tuple[int, int, int, int]) -> dict | None:
    """The part of rect on the monitor, relative to its corner (scale 1), when at least 20 × 20."""
    x, y, width, height = rect
    mx, my, mw, mh = monitor
    left, top = max(x - mx, 0), max(y - my, 0)
    right, bottom = min(x - mx + width, mw), min(y - my + height, mh)
    if right - left < 20 or bottom - top < 20:
        return None
    return {"x": left, "y": top, "w": right - left, "h": bottom - top}


@pytest.fixture
def xterms(desktop: dt.Desktop) -> Iterable[list[Xterm]]:
    started: list[subprocess.Popen] = []
    try:
        yield [start_xterm(desktop, xterm, started) for xterm in (LOW, MINIMISED, STRADDLING)]
    finally:
        for process in started:
            dt.stop_process(process)


def test_window_mode_lists_the_managed_windows_on_each_monitor(glintra: ch.Glintra, xterms: list[Xterm]):
    desktop = glintra.desktop
    low, minimised, straddling = xterms
    desktop.tool("xdotool", "windowminimize", "--sync", str(minimised.window))
    state = lambda: desktop.tool("xprop", "-id", str(minimised.window), "_NET_WM_STATE").stdout.decode()  # noqa: E731
    dt.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in state(), 10, "the minimised xterm to be hidden")
    # The straddling one raised above the low one; the program's settings window on top of all.
    desktop.tool("xdotool", "windowactivate", "--sync", str(straddling.window))
    glintra.request()
    glintra.page("settings").close()
    settings_window = dt.wait_until(lambda: list(glintra.windows()), 10, "the settings window")
    rects = {xterm.title: on_screen(desktop, xterm) for xterm in (low, straddling)}
    top_first = [w for w in stacking(desktop) if w in (low.window, straddling.window)]
    assert top_first == [straddling.window, low.window]
    assert stacking(desktop)[0] in settings_window

    glintra.request("--capture", "window")
    glintra.wait_count(ch.SHOWN, 2)
    assert glintra.count(ch.CAPTURED) == 1

    listed = {}
    for index, monitor in enumerate(MONITORS):
        page = glintra.page(f"overlay-{index}")
        info = page.evaluate("window.__SHELL__.invoke('get_frame_info', {})")
        assert info["mode"] == "window"
        listed[index] = info["windows"]
        expected = []
        for xterm in (straddling, low):
            part = clipped(rects[xterm.title], monitor)
            if part:
                expected.append({"title": xterm.title, "appName": xterm.app_name, **part})
        assert info["windows"] == expected, f"overlay-{index}"
        page.close()

    # What the layout gives: the straddling shell on both monitors, cut at the border between them;
    # the low one only on the second, cut at its bottom edge.
    assert [w["title"] for w in listed[0]] == ["straddling shell"]
    assert [w["title"] for w in listed[1]] == ["straddling shell", "low shell"]
    first, second = listed[0][0], listed[1][0]
    assert first["x"] + first["w"] == MONITORS[0][2] and second["x"] == 0
    assert first["w"] + second["w"] == rects["straddling shell"][2]
    low_part = listed[1][1]
    assert low_part["y"] + low_part["h"] == MONITORS[1][3] < rects["low shell"][1] + rects["low shell"][3]

    cancel_later(glintra.page("overlay-0"))
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
    assert not ch.CAPTURE_FAILED.search(glintra.program.stdout)
