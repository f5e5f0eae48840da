"""Selecting on a desktop of two monitors with the real pointer and keyboard: a selection begun on the
second monitor's overlay takes the place of the first's, and a click in window mode picks a window.
What each overlay shows is read from its page; what was captured, from the clipboard."""

from __future__ import annotations

import subprocess
from typing import Iterable

import pytest

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh
from overlay_pages import pages_with_labels, shown_selection
from page_devtools import Page
from two_monitors import (  # noqa: F401 - desktop, screen and glintra are fixtures
    MONITORS,
    crop,
    desktop,
    glintra,
    screen,
    screen_rgba,
)
from screen_capture import Capture
from x11_helpers import on_screen, start_xterm, Xterm

class Overlays:
    """Both overlays of one capture: their pages, and the pointer and keys of the user."""

    def __init__(self, glintra: ch.Glintra):
        self.glintra = glintra
        self.user = Capture(glintra.desktop, glintra.program)
        glintra.wait_count(ch.SHOWN, 2)
        # Each page listens for the other's selections from its start; its frame record comes after.
        dt.wait_until(lambda: {m["label"] for m in ch.page_ready().finditer(glintra.program.stdout)} == {"overlay-0", "overlay-1"},
                      20, "both pages to load their frames")
        self.windows = dt.wait_until(lambda: len(o := glintra.overlays()) == 2 and o, 10, "both overlays mapped")
        # Both at once: a page can be connected to only once.
        labels = [f"overlay-{i}" for i in range(len(MONITORS))]
        found = pages_with_labels(glintra.inspector, labels)
        self.pages: list[Page] = [found[label] for label in labels]

    def selections(self) -> list[list[float] | None]:
        return [shown_selection(page) for page in self.pages]

    def wait_selections(self, wanted: list[list[float] | None], what: str) -> None:
        dt.wait_until(lambda: self.selections() == wanted, 10, what)

    def press_enter_on(self, index: int) -> None:
        self.user.wait_focused(self.windows[MONITORS[index]])
        self.glintra.desktop.key("Return")

    def close(self) -> None:
        for page in self.pages:
            page.close()


@pytest.fixture
def overlays_of(glintra: ch.Glintra) -> Iterable:
    opened: list[Overlays] = []

    def open_overlays(*capture_args: str) -> Overlays:
        glintra.request("--capture", *capture_args)
        opened.append(Overlays(glintra))
        return opened[-1]

    yield open_overlays
    for overlays in opened:
        overlays.close()


def copied(desktop: dt.Desktop) -> xh.Pixels:
    return xh.decode_png(dt.wait_until(desktop.clipboard, 10, "a PNG on the clipboard"))


def test_a_selection_begun_on_the_second_monitor_clears_the_first(glintra: ch.Glintra, overlays_of, screen: bytes):
    overlays = overlays_of()
    second_x = MONITORS[1][0]
    overlays.user.drag((100, 100), (400, 300))
    overlays.wait_selections([[100, 100, 300, 200], None], "the selection on the first monitor")

    overlays.user.drag((second_x + 200, 150), (second_x + 500, 350))
    overlays.wait_selections([None, [200, 150, 300, 200]], "the second monitor's selection to replace the first's")

    overlays.press_enter_on(1)
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
    image = copied(glintra.desktop)
    assert (image.width, image.height) == (300, 200)
    assert image.rgba == crop(screen, (second_x + 200, 150, 300, 200)), "not the second monitor's region"
    assert not ch.CAPTURE_FAILED.search(glintra.program.stdout)


# Gestures on the first monitor whose one motion lands on the second, as a quick flick's does (or
# any drag's on a busy machine, whose motion arrives coalesced): the overlay under the press keeps
# the gesture, confined to its own monitor. Each: the selection made first (left, top, right,
# bottom, or None), the press, where the pointer lands, and the selection shown after the release.
FLICKS = {
    "a new selection": (None, (1700, 200), (2200, 600), [1700, 200, 220, 400]),
    "a selection's right edge": ((1500, 200, 1800, 600), (1800, 400), (2200, 500), [1500, 200, 420, 400]),
    "a moved selection": ((1500, 200, 1800, 600), (1650, 400), (2450, 420), [1620, 220, 300, 400]),
}


@pytest.mark.parametrize("made, press, lands, shown", FLICKS.values(), ids=FLICKS.keys())
def test_a_gesture_flicked_onto_the_next_monitor_stays_on_its_own(glintra: ch.Glintra, overlays_of, made, press,
                                                                     lands, shown):
    overlays = overlays_of()
    if made:
        left, top, right, bottom = made
        overlays.user.drag((left, top), (right, bottom))
        overlays.wait_selections([[left, top, right - left, bottom - top], None], "the first selection")
    overlays.user.point(*press)
    overlays.user.screen.tool("xdotool", "mousedown", "1", "mousemove", "--sync", str(lands[0]), str(lands[1]),
                              "mouseup", "1")
    overlays.wait_selections([shown, None], f"the selection at {shown}")


def test_after_a_capture_failed_halfway_through_its_overlays_two_requests_at_once_give_one_per_monitor(
        launch, session_bus, desktop: dt.Desktop, screen: bytes):
    glintra = ch.started(launch, env={"GLINTRA_TEST_FAIL_OVERLAY": "overlay-1"}, desktop=desktop, session_bus=session_bus)
    glintra.request("--capture")
    injected = "overlay-1 could not be placed (GLINTRA_TEST_FAIL_OVERLAY)"
    failure = glintra.program.wait_for_stdout(ch.CAPTURE_FAILED)
    assert failure.group(0).endswith(f"capture failed: {injected}")
    ch.wait_for_toast(glintra, f"Capture failed: {injected}")
    # overlay-0, built and placed before overlay-1 failed, went too, although it was never shown; what
    # is left is the next capture's overlays, prepared after the failure.
    dt.wait_until(lambda: ch.prepared_overlay_pages(glintra, failure.end()) is not None, 10,
                  "the failed capture's overlay pages to close")
    assert not glintra.overlays() and glintra.count(ch.SHOWN) == 0

    ch.second_launches(launch, session_bus, glintra.program, [0, 0], "--capture")
    dt.wait_until(lambda: len(glintra.overlays()) == 2, 20, "an overlay on each monitor")
    # No other overlay page, hidden or not (looked at before the pages are held for the selection).
    dt.wait_until(lambda: ch.overlay_page_labels(glintra) == ["overlay-0", "overlay-1"], 10,
                  "one overlay page per monitor")
    overlays = Overlays(glintra)
    try:
        overlays.user.drag((100, 100), (400, 300))
        overlays.wait_selections([[100, 100, 300, 200], None], "the selection on the first monitor")
        capture_pages = [ch.document_of(page) for page in overlays.pages]
        finished = len(glintra.program.stdout)
        overlays.press_enter_on(0)
    finally:
        overlays.close()
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
    image = copied(desktop)
    assert (image.width, image.height) == (300, 200)
    assert image.rgba == crop(screen, (100, 100, 300, 200))
    dt.wait_until(lambda: ch.prepared_overlay_pages(glintra, finished, gone=capture_pages) is not None, 10,
                  "the capture's overlay pages to close")
    assert len(ch.CAPTURE_FAILED.findall(glintra.program.stdout)) == 1 and "already exists" not in glintra.program.stdout


def settled_screen(desktop: dt.Desktop) -> bytes:
    """The screen once two looks half a second apart agree (a terminal draws its prompt late)."""
    looks = [screen_rgba(desktop)]

    def settled() -> bool:
        looks.append(screen_rgba(desktop))
        return looks[-1] == looks[-2]

    dt.wait_until(settled, 15, "the screen to settle", interval=0.5)
    return looks[-1]


@pytest.fixture
def picked_xterm(desktop: dt.Desktop) -> Iterable[Xterm]:
    started: list[subprocess.Popen] = []
    try:
        yield start_xterm(desktop, Xterm("picked shell", "ProbePicked", "70x20+300+200"), started)
    finally:
        for process in started:
            dt.stop_process(process)


def test_a_click_in_window_mode_picks_the_window_under_the_pointer(glintra: ch.Glintra, overlays_of, picked_xterm):
    desktop = glintra.desktop
    desktop.tool("xdotool", "windowactivate", "--sync", str(picked_xterm.window))
    rect = on_screen(desktop, picked_xterm)
    x, y, width, height = rect
    assert x + width <= MONITORS[0][2] and y + height <= MONITORS[0][3], "the xterm must lie on the first monitor"
    before = settled_screen(desktop)

    overlays = overlays_of("window")
    # A move finds the window under the pointer; a press and release on the spot picks it.
    inside = (x + width // 3, y + height // 2)
    desktop.tool(
        "xdotool",
        "mousemove", "--sync", str(inside[0] + 9), str(inside[1] + 9),
        "mousemove", "--sync", str(inside[0]), str(inside[1]),
        "click", "1",
    )  # fmt: skip
    overlays.wait_selections([[x, y, width, height], None], "the xterm's rectangle as the selection")

    overlays.press_enter_on(0)
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
    image = copied(desktop)
    assert (image.width, image.height) == (width, height)
    assert image.rgba == crop(before, rect), "not the xterm's pixels"
    assert not ch.CAPTURE_FAILED.search(glintra.program.stdout)
