"""A capture from the area hotkey to the clipboard or a file: the real program on a screen that
shows a known picture, driven with the real pointer and keyboard."""

from __future__ import annotations

from Xlib import X
from Xlib import display as xdisplay

import capture_helpers as ch
import desktop as dt
from screen_capture import SAVED_NAME, Capture, files_in, known_pixel, known_region, mismatch, png_rgb, png_size

REGION = (100, 100, 300, 200)


def test_enter_copies_the_dragged_region_and_keeps_a_copy_in_the_history(capture: Capture, home: dt.Home, tmp_path):
    capture.open_area_overlay()
    capture.select((100, 100), (400, 300))
    capture.screen.screenshot(tmp_path / "overlay-with-selection.png")
    capture.screen.key("Return")

    capture.wait_overlays_gone()
    # The toast comes last, once the copy and its history file are done, and closes itself soon
    # after: look at it first, and place it from the same look that finds its window.
    x, y, _, _ = dt.wait_until(capture.toast_geometries, 20, "the toast")[0]
    assert (x, y) == ((capture.screen.width - ch.TOAST_SIZE[0]) // 2, 48)

    expected = known_region(*REGION)
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (300, 200)
    assert mismatch(png_rgb(clip), expected, 300) == ""

    history = home.app_data / "history"
    saved = ch.written_images(history)
    assert [path.suffix for path in saved] == [".png"]
    assert SAVED_NAME.fullmatch(saved[0].name)
    assert mismatch(png_rgb(saved[0].read_bytes()), expected, 300) == ""
    # Nothing went to the save folder.
    assert files_in(home.root / "Pictures" / "Glintra") == []


def test_ctrl_s_saves_into_the_save_folder_under_the_patterns_name(capture: Capture, home: dt.Home):
    capture.open_area_overlay()
    # Dragged from the lower right to the upper left: the same selection.
    capture.select((400, 300), (100, 100))
    capture.screen.key("ctrl+s")

    capture.wait_overlays_gone()
    # The toast closes itself soon after it shows: look for it before the slower checks.
    dt.wait_until(capture.toasts, 20, "the toast")
    folder = home.root / "Pictures" / "Glintra"
    saved = ch.written_images(folder)
    assert len(saved) == 1 and SAVED_NAME.fullmatch(saved[0].name), saved
    data = saved[0].read_bytes()
    assert png_size(data) == (300, 200)
    assert mismatch(png_rgb(data), known_region(*REGION), 300) == ""
    # A save is no copy: no auto-saved copy in the history folder.
    assert files_in(home.app_data / "history") == []


def test_escape_cancels_and_writes_nothing(capture: Capture, home: dt.Home):
    capture.open_area_overlay()
    capture.select((100, 100), (400, 300))
    # The first Escape drops the selection, the second the capture.
    capture.screen.key("Escape")
    # Cleared: the whole frame is dimmed again, and the overlay stays.
    dt.wait_until(lambda: capture.pixel(390, 290) != known_pixel(390, 290), 10, "the selection to go")
    assert capture.overlays()
    capture.screen.key("Escape")
    capture.wait_overlays_gone()

    assert capture.screen.clipboard() is None
    assert files_in(home.root / "Pictures" / "Glintra") == []
    assert files_in(home.app_data / "history") == []
    assert capture.toasts() == []
    # A new capture starts cleanly after a cancelled one.
    capture.open_area_overlay()
    capture.select((1500, 700), (1820, 1060))
    capture.screen.key("Return")
    capture.wait_overlays_gone()
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (320, 360)
    assert mismatch(png_rgb(clip), known_region(1500, 700, 320, 360), 320) == ""


def test_the_overlay_takes_the_keyboard_focus_so_escape_cancels_at_once(capture: Capture, home: dt.Home):
    overlay = capture.open_area_overlay()
    capture.wait_focused(overlay)
    capture.screen.key("Escape")
    capture.wait_overlays_gone()
    assert capture.screen.clipboard() is None
    assert files_in(home.app_data / "history") == []


class KeyboardHeld:
    """Another client's grab of the whole keyboard, as a menu left open holds it: until it lets go,
    every key goes to that client, whichever window has the focus."""

    def __init__(self, display: str):
        self._connection = xdisplay.Display(display)
        status = self._connection.screen().root.grab_keyboard(True, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
        assert status == X.GrabSuccess, status
        self._connection.sync()

    def release(self) -> None:
        self._connection.ungrab_keyboard(X.CurrentTime)
        self._connection.sync()
        self._connection.close()


def test_an_overlay_tells_when_another_program_holds_the_keyboard(screen, launch, session_bus):
    glintra = ch.started(launch)
    capture = Capture(screen, glintra.program)
    held = KeyboardHeld(screen.display)
    try:
        ch.second_launch(launch, session_bus, glintra.program, "--capture")
        glintra.wait_for_stdout(ch.OVERLAY_SHOWN)
        # Asked again for a while, then the user learns why the keys do nothing, in words that fit.
        glintra.wait_for_stdout(ch.KEYBOARD_TAKEN)
        ch.wait_for_toast(glintra, ch.KEYBOARD_TAKEN_TOAST, whole=True)
        # The mouse still works.
        dt.wait_until(capture.frame_dimmed, 20, "the frozen screen under the dim")
        capture.select((100, 100), (400, 300))
    finally:
        held.release()
    # Once the other program lets go, the keys reach the overlay again.
    capture.screen.key("Escape")
    dt.wait_until(lambda: capture.pixel(390, 290) != known_pixel(390, 290), 10, "the selection to go")
    capture.screen.key("Escape")
    capture.wait_overlays_gone()
    assert ch.count(glintra, ch.KEYBOARD_TAKEN) == 1
