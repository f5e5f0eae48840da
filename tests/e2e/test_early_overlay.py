"""The overlay is on the screen with the frozen, dimmed frame before its page has drawn, and what the
user does before the page is there reaches the page once it is. The page is held back for certain by
stopping the web process until the test lets it go on."""

from __future__ import annotations

import pytest

import capture_helpers as ch
import desktop as dt
from screen_capture import Capture, known_region, mismatch, png_rgb, png_size

PREPARED = ch.record("INFO", "glintra_lib::overlay", r"overlay-0 prepared for the next capture")
FROZEN_FRAME = ch.record("INFO", "glintra_lib::overlay", r"overlay-0 shows the frozen frame until its page is ready")


def overlay_before_its_page(capture: Capture) -> None:
    """Presses the area hotkey with the overlay's page held still, and waits for the overlay to cover
    the screen with the frozen, dimmed picture all the same."""
    capture.records_seen = len(capture.program.stdout)
    capture.screen.key("ctrl+shift+2")
    dt.wait_until(lambda: FROZEN_FRAME.search(capture.new_output()), 20, "the overlay's frozen frame")
    overlay = dt.wait_until(capture.overlays, 10, "the overlay on the screen")[0]
    dt.wait_until(capture.frame_dimmed, 10, "the frozen screen under the dim")
    capture.wait_focused(overlay)
    # On a busy machine the waits above may outlast the fallback, which shows the window without its
    # page: only a show before the fallback would have come from the page that stands still.
    output = capture.new_output()
    shown, fallback = ch.OVERLAY_SHOWN.search(output), ch.NOT_READY.search(output)
    assert not shown or (fallback and fallback.start() < shown.start()), "the page was shown while it stood still"


def prepared(capture: Capture) -> None:
    ch.wait_started_up(capture.program)
    capture.program.wait_for_stdout(PREPARED, timeout=20)


def drag_and_enter(capture: Capture) -> None:
    capture.drag((100, 100), (400, 300))
    capture.screen.key("Return")


def escape(capture: Capture) -> None:
    capture.screen.key("Escape")


# What the user does while the page stands still, and the region that ends on the clipboard.
EARLY_INPUT = [
    # The keys come after the pointer's press, moves and release, as the user made them: WebKit
    # sends keys on a path of their own, and an Enter that overtook the drag would find no selection.
    pytest.param(drag_and_enter, (100, 100, 300, 200), id="a drag and Enter"),
    pytest.param(escape, None, id="Escape"),
]


# Whether the page is let go on only after the window's 1.5 s fallback has come, and the fallback the
# program is started with: a page ready before the fallback must be so however long the steps before
# take on a busy machine, so that case puts the fallback out of their reach.
READINESS = [
    pytest.param(False, {"GLINTRA_TEST_OVERLAY_FALLBACK_MS": "120000"}, id="ready_soon"),
    pytest.param(True, {}, id="ready_after_the_fallback"),
]


@pytest.mark.parametrize("past_the_fallback, env", READINESS)
@pytest.mark.parametrize("act, copied", EARLY_INPUT)
def test_what_the_user_does_before_the_page_is_ready_reaches_it(screen: dt.Desktop, launch, act, copied,
                                                               past_the_fallback, env):
    """Also when the page is ready only after the window's 1.5 s fallback has come (a busy machine):
    what the user did is kept for it until then, not handed to a page that cannot act on it yet."""
    program = launch(env=env)
    program.wait_for_stdout(ch.START)
    capture = Capture(screen, program)
    prepared(capture)
    with dt.web_processes_stopped(capture.program.pid):
        overlay_before_its_page(capture)
        act(capture)
        if past_the_fallback:
            capture.program.wait_for_stdout(ch.NOT_READY, timeout=10)
    capture.wait_overlays_gone()
    assert past_the_fallback or not ch.NOT_READY.search(program.stdout), program.stdout
    if copied is None:
        assert capture.screen.clipboard() is None
        return
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == copied[2:]
    assert mismatch(png_rgb(clip), known_region(*copied), copied[2]) == ""
