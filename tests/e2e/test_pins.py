"""Pins: a finished capture kept on screen in a window of its own, moved, zoomed, copied, saved and
closed with the real pointer and keyboard, on a screen that shows a known picture."""

from __future__ import annotations

import json
import re
import subprocess
import time

import pytest

import capture_helpers as ch
import desktop as dt
from page_devtools import Inspector, free_port, inspector_env
from pin_helpers import PIN_TITLE, REGION, Pins
from screen_capture import SAVED_NAME, files_in, known_region, mismatch, png_rgb, png_size

def history_entries(home: dt.Home) -> list[dict]:
    """The history file's entries; none while it is not written yet (it is replaced whole)."""
    path = home.app_data / "history.json"
    return json.loads(path.read_text()) if path.exists() else []


def window_state(display: dt.Desktop, window: int) -> str:
    return display.tool("xprop", "-id", str(window), "_NET_WM_STATE").stdout.decode()


# How the pointer gets from the press to its end, 500 px right and 300 down: in small steps, or in
# one jump that lands far outside the pin, as a quick flick does (or any drag on a busy machine,
# whose motion arrives coalesced).
DRAG_PATHS = {
    "in steps": [(50 * step, 30 * step) for step in range(1, 11)],
    "in one flick": [(500, 300)],
}


@pytest.mark.parametrize("path", DRAG_PATHS.values(), ids=DRAG_PATHS.keys())
def test_pin_shows_the_selection_where_it_was_above_other_windows_and_moves_with_a_drag(pins: Pins, tmp_path, path):
    window, page = pins.make_pin()
    try:
        assert pins.screen.window_title(window) == PIN_TITLE
        assert pins.geometry(window) == REGION
        assert "_NET_WM_STATE_ABOVE" in window_state(pins.screen, window)
        # The background shows the same pixels there: move the pin off its place to see its own.
        start = (REGION[0] + 150, REGION[1] + 100)
        end = (start[0] + 500, start[1] + 300)
        pins.point(*start)
        pins.screen.tool("xdotool", "mousedown", "1")
        for dx, dy in path:
            pins.screen.tool("xdotool", "mousemove", "--sync", str(start[0] + dx), str(start[1] + dy))
        moved = (REGION[0] + 500, REGION[1] + 300, REGION[2], REGION[3])

        def followed() -> bool:
            # The page hands the press to the window manager once the pointer has moved, and the
            # window follows only the motion that comes after the hand-over: nudge the pointer
            # on the spot until the window has caught up, with the button still held.
            pins.point(*end)
            return pins.geometry(window) == moved

        try:
            dt.wait_until(followed, 15, f"the pin at {moved}", interval=0.2)
        except AssertionError as stuck:
            # A move the shell refused is logged by the page: say why the window stayed.
            told = [line for line in pins.program.stdout.splitlines() if "drag" in line]
            raise AssertionError(f"{stuck}; at {pins.geometry(window)}; the log on the drag: {told}") from None
        finally:
            pins.screen.tool("xdotool", "mouseup", "1")
        dt.wait_until(lambda: pins.geometry(window) == moved, 10, f"the pin at {moved} after the release")
        pins.wait_shows_region(window)

        # A window opened over the pin and given the focus stays below it.
        other = subprocess.Popen(
            ["xmessage", "-title", "In the way", "-geometry", "700x500+450+250", "a window in the way"],
            env=pins.screen.env(),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            found = dt.wait_until(
                lambda: pins.screen.search_windows("--onlyvisible", "--name", "^In the way$"),
                10,
                "the other window",
            )
            # The window manager raises a window it gives the focus to: once it has the focus, it is
            # as high as it gets.
            in_the_way = found[0]
            dt.wait_until(lambda: pins.screen.focused_window() == in_the_way, 10, "the other window to have the focus")
            pins.screen.screenshot(tmp_path / "pin-over-another-window.png")
            pins.wait_shows_region(window)
        finally:
            other.kill()
            other.wait()
    finally:
        page.close()


def test_the_wheel_resizes_the_pin_around_its_captured_size(pins: Pins):
    window, page = pins.make_pin()
    try:
        x, y, w, h = pins.geometry(window)
        pins.point(x + 40, y + 40)
        zoom = 1.0
        # Away from the user zooms in, towards the user out; one notch is one step of 1.1.
        for button, factor in [("4", 1.1), ("4", 1.1), ("5", 1 / 1.1), ("5", 1 / 1.1), ("5", 1 / 1.1)]:
            pins.screen.tool("xdotool", "click", button)
            zoom *= factor
            size = (round(w * zoom), round(h * zoom))
            dt.wait_until(lambda: pins.geometry(window)[2:] == size, 10, f"the pin at {size} (zoom {zoom:.3f})")
        # The window grows and shrinks from its top-left corner, which stays in place.
        assert pins.geometry(window)[:2] == (x, y)
        # The picture stays the captured one, stretched over the window.
        assert page.evaluate("[document.querySelector('canvas').width, document.querySelector('canvas').height]") == [
            w,
            h,
        ]
    finally:
        page.close()


def test_the_context_menu_copies_saves_and_escape_closes_the_pin(pins: Pins, home: dt.Home):
    window, page = pins.make_pin()
    try:
        expected = known_region(*REGION)

        pins.click_menu_row(window, page, "Copy")
        clip = dt.wait_until(pins.screen.clipboard, 10, "a PNG on the clipboard")
        assert png_size(clip) == REGION[2:]
        assert mismatch(png_rgb(clip), expected, REGION[2]) == ""
        dt.wait_until(lambda: "Copied to clipboard" in pins.toast_texts(), 10, "the copy's toast")
        # A pin's copy never keeps an auto-saved copy, although the setting is on by default.
        assert files_in(home.app_data / "history") == []
        assert pins.geometry(window) == REGION, "a row's press must not move the pin"

        pins.click_menu_row(window, page, "Save")
        folder = home.root / "Pictures" / "Glintra"
        # The toast comes once the file and its history entry are written, and closes itself soon
        # after: look for it first.
        toast = dt.wait_until(lambda: [t for t in pins.toast_texts() if t.startswith("Saved ")], 20,
                              "the save's toast")
        saved = ch.written_images(folder)
        assert len(saved) == 1 and SAVED_NAME.fullmatch(saved[0].name), saved
        assert toast == [f"Saved {saved[0].name}"]
        assert png_size(saved[0].read_bytes()) == REGION[2:]
        assert mismatch(png_rgb(saved[0].read_bytes()), expected, REGION[2]) == ""
        entries = dt.wait_until(lambda: history_entries(home), 10, "the history entry")
        assert [(e["path"], e["width"], e["height"]) for e in entries] == [(str(saved[0]), 300, 200)]
        # No error bar: both actions answered null.
        assert page.evaluate("document.querySelector('.bg-red-600') === null") is True

        pins.wait_focused(window)
        pins.screen.key("Escape")
        dt.wait_until(lambda: window not in pins.pin_windows(), 10, "the pin to close")
    finally:
        page.close()


@pytest.mark.parametrize("close", ["double-click", "menu"])
def test_a_double_click_or_the_menus_close_row_closes_only_that_pin(pins: Pins, close: str):
    first, first_page = pins.make_pin((100, 100, 300, 200))
    first_page.close()
    second, page = pins.make_pin((900, 500, 240, 160))
    try:
        assert pins.geometry(second) == (900, 500, 240, 160)
        if close == "double-click":
            x, y, _, _ = pins.geometry(second)
            pins.point(x + 120, y + 80)
            pins.screen.tool("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        else:
            pins.click_menu_row(second, page, "Close")
        dt.wait_until(lambda: second not in pins.pin_windows(), 10, "the pin to close")
        assert pins.pin_windows() == [first]
        pins.wait_shows_region(first, (100, 100, 300, 200))
    finally:
        page.close()


@pytest.mark.parametrize(("key", "name"), [("Return", "pinned.png"), ("Escape", None)], ids=["chosen", "cancelled"])
def test_save_as_from_the_menu_asks_for_a_name_and_keeps_the_pin(pins: Pins, home: dt.Home, key: str, name):
    folder = home.root / "Pictures" / "Glintra"
    folder.mkdir(parents=True)
    window, page = pins.make_pin()
    try:
        pins.click_menu_row(window, page, "Save as…")

        def dialogs() -> list[int]:
            found = []
            for shown in pins.screen.visible_windows(pins.program.pids()):
                try:
                    if pins.screen.window_title(shown) == "Save File":
                        found.append(shown)
                except subprocess.CalledProcessError:
                    pass  # a toast that closed between the search and the query
            return found

        dialog = dt.wait_until(dialogs, 20, "the save dialog")[0]
        # The dialog waits on a worker thread: the pin's commands are answered meanwhile.
        assert page.evaluate("window.__SHELL__.invoke('get_pin_info', {}).then((info) => [info.width, info.height])") == [
            300,
            200,
        ]
        # Keys pressed before the dialog has the keyboard focus would go elsewhere.
        pins.screen.activate(dialog)
        if name:
            pins.screen.key("ctrl+a")
            pins.screen.tool("xdotool", "type", "--delay", "30", "pinned")
        pins.screen.key(key)
        dt.wait_until(lambda: not dialogs(), 10, "the dialog to close")

        if name:
            saved = folder / name
            # The toast comes once the file and its history entry are written, and closes itself
            # soon after: look for it first.
            dt.wait_until(lambda: f"Saved {name}" in pins.toast_texts(), 20, "the save's toast")
            assert ch.written_images(folder) == [saved]
            assert mismatch(png_rgb(saved.read_bytes()), known_region(*REGION), REGION[2]) == ""
            entries = dt.wait_until(lambda: history_entries(home), 10, "the history entry")
            assert [(e["path"], e["width"], e["height"]) for e in entries] == [(str(saved), 300, 200)]
        else:
            time.sleep(1)
            assert files_in(folder) == []
            assert history_entries(home) == []
        # Chosen or cancelled, the action answers null: no error, and the pin stays where it was.
        assert page.evaluate("document.querySelector('.bg-red-600') === null") is True
        assert window in pins.pin_windows()
        assert pins.geometry(window) == REGION
    finally:
        page.close()


def test_a_failed_save_shows_its_error_over_the_image_until_the_pin_closes(screen, launch, home: dt.Home):
    # A save folder below a plain file can never be made.
    blocker = home.root / "not-a-folder"
    blocker.write_text("")
    home.settings_file.parent.mkdir(parents=True, exist_ok=True)
    home.settings_file.write_text(json.dumps({"settings": {"saveFolder": str(blocker / "shots")}}))
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    pins = Pins(screen, program, Inspector(port))

    window, page = pins.make_pin()
    error_bar = "(document.querySelector('.bg-red-600') || {}).textContent || null"
    try:
        pins.click_menu_row(window, page, "Save")
        refused = f"The save folder cannot be made: {blocker} is not a folder"
        assert dt.wait_until(lambda: page.evaluate(error_bar), 10, "the error bar") == refused
        # The log keeps it as it keeps an overlay's failures.
        program.wait_for_stdout(ch.record("ERROR", "glintra_lib", re.escape(f"pin save failed: {refused}")))
        assert history_entries(home) == []
        # The image stays under the bar, and a later success does not clear it.
        pins.click_menu_row(window, page, "Copy", at=(60, 120))
        dt.wait_until(pins.screen.clipboard, 10, "a PNG on the clipboard")
        assert page.evaluate(error_bar) == refused
        assert page.evaluate("document.querySelector('canvas') !== null") is True
        assert window in pins.pin_windows()
    finally:
        page.close()
