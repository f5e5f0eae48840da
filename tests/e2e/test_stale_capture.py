"""Two area-capture requests close together, from second launches or the hotkey: the second finds
the first still capturing its monitor or opening its overlay and takes its place, or finds the
overlay on screen and is dropped. Either way the user ends up with one overlay that works. And a
capture that fails while it builds its overlays leaves none behind.

The screen shows the known picture, so the copy can be compared with exactly the
region that was dragged.
"""

from __future__ import annotations

import pytest

import capture_helpers as ch
import desktop as dt
from screen_capture import Capture, known_region, mismatch, png_rgb, png_size

# The failure the program builds in, for its tests, when GLINTRA_TEST_FAIL_OVERLAY names a label.
INJECTED = "overlay-0 could not be placed (GLINTRA_TEST_FAIL_OVERLAY)"
ALREADY_EXISTS = "already exists"
REGION = (100, 100, 300, 200)


def request_twice(source: str, gap: float, glintra: ch.Glintra, launch, session_bus: dt.SessionBus,
                  desktop: dt.Desktop) -> None:
    """Two area-capture requests `gap` seconds apart: second launches, or presses of the hotkey."""
    if source == "hotkey":
        key = ch.AREA_KEY[0]
        desktop.tool("xdotool", "key", "--clearmodifiers", key, "sleep", str(gap), "key", "--clearmodifiers", key)
    else:
        ch.second_launches(launch, session_bus, glintra, [0, gap], "--capture")


def one_working_overlay(capture: Capture, glintra: ch.Glintra) -> None:
    """The requests end in one overlay whose page has its frame; a drag and Enter copy the region
    dragged, and afterwards no overlay is left, shown or hidden."""
    capture.program.wait_for_stdout(ch.OVERLAY_SHOWN)
    overlay = dt.wait_until(capture.overlays, 10, "the overlay on the screen")
    dt.wait_until(capture.frame_dimmed, 20, "the frozen screen under the dim")
    left, top, width, height = REGION
    capture.select((left, top), (left + width, top + height))
    # Nothing else came meanwhile: one overlay window and one overlay page.
    assert capture.overlays() == overlay and len(overlay) == 1, capture.overlays()
    [page] = dt.wait_until(lambda: (pages := ch.overlay_pages(glintra)) and [p.label for p in pages] == ["overlay-0"]
                           and pages, 10, "overlay-0's page, alone")
    finished = len(glintra.program.stdout)
    capture.screen.key("Return")

    capture.wait_overlays_gone()
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (width, height)
    assert mismatch(png_rgb(clip), known_region(*REGION), width) == ""
    # The next capture's overlay is prepared meanwhile: a page of its own, hidden, waiting for its frame.
    dt.wait_until(lambda: ch.prepared_overlay_pages(glintra, finished, gone=[page.document]) is not None, 10,
                  "the capture's overlay page to close")


@pytest.fixture
def glintra(screen: dt.Desktop, launch) -> ch.Glintra:
    program = ch.started(launch)
    # A hotkey pressed before the start-up is over goes nowhere.
    ch.wait_hotkeys_held(screen, [ch.AREA_KEY], starting=program)
    return program


@pytest.mark.parametrize("gap", [0, 0.02, 0.05, 0.1], ids=lambda gap: f"{gap * 1000:.0f}ms")
@pytest.mark.parametrize("source", ["launch", "hotkey"])
def test_two_requests_close_together_end_in_one_working_overlay(screen, launch, session_bus, glintra, source, gap):
    request_twice(source, gap, glintra, launch, session_bus, screen)
    # The second request either replaced the first capture, still starting, or was dropped, and said
    # which. Two quick presses are what users do: nothing of it is a warning.
    dt.wait_until(lambda: ch.count(glintra, ch.REPLACED) + ch.count(glintra, ch.DROPPED) == 1, 20,
                  "the second request to be answered")

    one_working_overlay(Capture(screen, glintra.program), glintra)
    assert ALREADY_EXISTS not in glintra.stdout, glintra.stdout
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
    assert not ch.APP_WARN.search(glintra.stdout), glintra.stdout


@pytest.mark.parametrize("source", ["launch", "hotkey"])
def test_a_capture_that_fails_while_building_its_overlay_leaves_none_and_the_next_works(
        screen, launch, session_bus, source):
    glintra = ch.started(launch, env={"GLINTRA_TEST_FAIL_OVERLAY": "overlay-0"})
    ch.wait_hotkeys_held(screen, [ch.AREA_KEY], starting=glintra)
    if source == "hotkey":
        screen.key(ch.AREA_KEY[0])
    else:
        ch.second_launch(launch, session_bus, glintra, "--capture")

    failure = glintra.wait_for_stdout(ch.CAPTURE_FAILED)
    assert failure["message"] == f"capture failed: {INJECTED}"
    ch.wait_for_toast(glintra, f"Capture failed: {INJECTED}")
    # The window built before the failure went with it, although it was never shown; what is left is
    # the next capture's overlay, prepared after the failure.
    dt.wait_until(lambda: ch.prepared_overlay_pages(glintra, failure.end()) is not None, 10,
                  "the failed capture's overlay page to close")
    assert Capture(screen, glintra.program).overlays() == []

    # Then two requests at once, as a double press gives.
    request_twice(source, 0, glintra, launch, session_bus, screen)
    one_working_overlay(Capture(screen, glintra.program), glintra)
    assert ch.count(glintra, ch.CAPTURE_FAILED) == 1
    assert ALREADY_EXISTS not in glintra.stdout, glintra.stdout
