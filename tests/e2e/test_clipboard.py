"""The captured image on the clipboard: offered as PNG on the CLIPBOARD selection, and still there
after the program has ended when a clipboard manager runs."""

from __future__ import annotations

import pytest

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh


@pytest.fixture
def clipboard_manager(desktop, glintra_env, home):
    manager = xh.ClipboardManager(desktop, glintra_env, home.root)
    try:
        manager.wait_ready()
        yield manager
    finally:
        manager.stop()


def full_screen_capture(desktop, launch, home) -> tuple[dt.Program, xh.Pixels]:
    """Runs a full-screen capture to its end; the program and the pixels it saved."""
    program = ch.started(launch, "--capture", "fullscreen")
    ch.wait_for_toast(program, ch.FULL_SCREEN_TOAST)
    [picture] = ch.saved_pictures(home)
    return program, xh.decode_png(picture.read_bytes())


def test_image_is_offered_as_png_on_the_clipboard_selection_only(desktop, launch, home):
    program, saved = full_screen_capture(desktop, launch, home)

    targets = desktop.clipboard("TARGETS").decode().split()
    assert "image/png" in targets
    assert xh.decode_png(desktop.clipboard("image/png")) == saved
    # The primary selection (what a middle click pastes) is not the clipboard.
    primary = desktop.tool("xclip", "-selection", "primary", "-t", "TARGETS", "-o", check=False).stdout
    assert b"image/png" not in primary
    assert program.running()


def test_image_outlives_the_program_with_a_clipboard_manager(desktop, launch, home, clipboard_manager):
    program, saved = full_screen_capture(desktop, launch, home)
    assert xh.decode_png(desktop.clipboard()) == saved

    program.stop()
    assert not program.running()
    # The manager may serve its own encoding of the image: the pixels are what must survive.
    kept = dt.wait_until(desktop.clipboard, 10, "the image on the clipboard after the program ended")
    assert xh.decode_png(kept) == saved
