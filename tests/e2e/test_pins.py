"""Pins: a finished capture kept on screen in a window of its own, moved, zoomed, copied, saved and
closed with the real pointer and keyboard, on a screen that shows a known picture."""

from __future__ import annotations

import json
import re
import subprocess
import time
from typing import Callable

import pytest

import capture_helpers as ch
import desktop as dt
from page_devtools import Inspector, Page, free_port, inspector_env
from test_overlay import (  # noqa: F401  (picture and screen are fixtures)
    SAVED_NAME,
    START_RECORD,
    Capture,
    files_in,
    known_region,
    mismatch,
    picture,
    png_rgb,
    png_size,
    screen,
)

PIN_TITLE = "Glintra Pin"
# The selection every test pins, in the overlay's CSS pixels (one per screen pixel here).
REGION = (100, 100, 300, 200)

# The centre of the overlay's "Pin to screen" button in CSS pixels, which are the screen's here.
PIN_BUTTON = """(() => {
    const button = document.querySelector('button[title="Pin to screen"]');
    if (!button || button.disabled) return null;
    const box = button.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
})()"""

# The centre of the menu row with this text, in the pin page's CSS pixels; null while it is not shown.
MENU_ROW = """(() => {{
    const row = [...document.querySelectorAll("button")].find((b) => b.textContent === {text});
    if (!row) return null;
    const box = row.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
}})()"""


def labelled_page(inspector: Inspector, wanted: Callable[[str], bool], what: str) -> tuple[str, Page]:
    """The first inspected page whose window label passes `wanted`, with that label."""

    def probe():
        for target in inspector.targets():
            try:
                page = Page(inspector.address, target, 10)
            except Exception:  # the web view went away between the listing and the connection
                continue
            try:
                label = page.evaluate("window.__SHELL__ ? window.__SHELL__.label : ''")
            except Exception:
                label = ""
            if wanted(label):
                return label, page
            page.close()
        return None

    return dt.wait_until(probe, 20, what, interval=0.2)


class Pins(Capture):
    """A capture session that ends in pins, with the inspector of the program's pages."""

    def __init__(self, display: dt.Desktop, program: dt.Program, inspector: Inspector):
        super().__init__(display, program)
        self.inspector = inspector

    def pin_windows(self) -> list[int]:
        done = self.screen.tool("xdotool", "search", "--onlyvisible", "--name", f"^{PIN_TITLE}$", check=False)
        return [int(w) for w in done.stdout.split()]

    def make_pin(self, region: tuple[int, int, int, int] = REGION) -> tuple[int, Page]:
        """Selects the region in a new overlay, pins it and waits for the pin's window and page to
        show the image; gives the pin's window and its page."""
        x, y, w, h = region
        before = set(self.pin_windows())
        self.open_area_overlay()
        self.drag((x, y), (x + w, y + h))
        _, overlay = labelled_page(self.inspector, lambda label: label == "overlay-0", "the overlay's page")
        try:
            button = dt.wait_until(lambda: overlay.evaluate(PIN_BUTTON), 10, "the overlay's pin button")
        finally:
            overlay.close()
        self.point(*button)
        self.screen.tool("xdotool", "click", "1")
        self.wait_overlays_gone()
        window = dt.wait_until(lambda: set(self.pin_windows()) - before, 20, "the pin window")
        assert len(window) == 1, window
        label, page = labelled_page(self.inspector, lambda text: text.startswith("pin-"), "the pin's page")
        assert re.fullmatch(r"pin-[0-9a-f]{32}", label)
        dt.wait_until(lambda: page.evaluate("document.querySelector('canvas') !== null"), 10, "the pin's image")
        return window.pop(), page

    def geometry(self, window: int) -> tuple[int, int, int, int]:
        return self.screen.window_geometry(window)

    def shown_pixels(self, x: int, y: int, w: int, h: int) -> bytes:
        return self.screen.tool("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-").stdout

    def wait_shows_region(self, window: int, region: tuple[int, int, int, int] = REGION) -> None:
        """Waits until the pin's window shows exactly the pixels of region, at the captured size."""
        expected = known_region(*region)

        def shown() -> bool:
            x, y, w, h = self.geometry(window)
            return (w, h) == region[2:] and self.shown_pixels(x, y, w, h) == expected

        try:
            dt.wait_until(shown, 10, "the pin to show the captured pixels")
        except AssertionError:
            x, y, w, h = self.geometry(window)
            raise AssertionError(f"pin at {(x, y, w, h)}: {mismatch(self.shown_pixels(x, y, w, h), expected, w)}")

    def point(self, x: int, y: int) -> None:
        # A pointer already on the spot never arrives there again, which --sync would wait for.
        self.screen.tool("xdotool", "mousemove", "--sync", str(x + 3), str(y + 3), "mousemove", "--sync", str(x), str(y))

    def click_menu_row(self, window: int, page: Page, text: str, at: tuple[int, int] = (30, 30)) -> None:
        """Opens the pin's context menu with a real right-click and clicks the row with the pointer."""
        x, y, _, _ = self.geometry(window)
        self.point(x + at[0], y + at[1])
        self.screen.tool("xdotool", "click", "3")
        row = dt.wait_until(lambda: page.evaluate(MENU_ROW.format(text=json.dumps(text))), 10, f"the {text!r} row")
        self.point(x + row[0], y + row[1])
        self.screen.tool("xdotool", "click", "1")
        if text != "Close":  # the page goes with its window
            dt.wait_until(lambda: page.evaluate(MENU_ROW.format(text=json.dumps(text))) is None, 10, "the menu to close")

    def toast_texts(self, keep: Page) -> list[str]:
        """The messages of the toasts shown now. A page takes one inspector connection at a time, so
        the pin's page `keep` is left alone."""
        texts = []
        for target in self.inspector.targets():
            if target.socket_path == keep.target.socket_path:
                continue
            try:
                page = Page(self.inspector.address, target, 10)
            except Exception:
                continue
            try:
                if str(page.evaluate("window.__SHELL__ ? window.__SHELL__.label : ''")).startswith("toast-"):
                    texts.append(page.evaluate("document.getElementById('root').textContent"))
            except Exception:
                pass  # a toast that went while we read it
            finally:
                page.close()
        return texts


@pytest.fixture
def pins(screen: dt.Desktop, launch) -> Pins:
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(START_RECORD)
    return Pins(screen, program, Inspector(port))


def history_entries(home: dt.Home) -> list[dict]:
    """The history file's entries; none while it is not written yet (it is replaced whole)."""
    path = home.app_data / "history.json"
    return json.loads(path.read_text()) if path.exists() else []


def window_state(display: dt.Desktop, window: int) -> str:
    return display.tool("xprop", "-id", str(window), "_NET_WM_STATE").stdout.decode()


def test_pin_shows_the_selection_where_it_was_above_other_windows_and_moves_with_a_drag(pins: Pins, tmp_path):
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
        for step in range(1, 11):
            pins.screen.tool("xdotool", "mousemove", "--sync", str(start[0] + 50 * step), str(start[1] + 30 * step))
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
                lambda: pins.screen.tool("xdotool", "search", "--onlyvisible", "--name", "^In the way$", check=False).stdout,
                10,
                "the other window",
            )
            # The window manager raises a window it gives the focus to: once it has the focus, it is
            # as high as it gets.
            in_the_way = int(found.split()[0])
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
        dt.wait_until(lambda: "Copied to clipboard" in pins.toast_texts(page), 10, "the copy's toast")
        # A pin's copy never keeps an auto-saved copy, although the setting is on by default.
        assert files_in(home.app_data / "history") == []
        assert pins.geometry(window) == REGION, "a row's press must not move the pin"

        pins.click_menu_row(window, page, "Save")
        folder = home.root / "Pictures" / "Glintra"
        # The toast comes once the file and its history entry are written, and closes itself soon
        # after: look for it first.
        toast = dt.wait_until(lambda: [t for t in pins.toast_texts(page) if t.startswith("Saved ")], 20,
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
            dt.wait_until(lambda: f"Saved {name}" in pins.toast_texts(page), 20, "the save's toast")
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
    program.wait_for_stdout(START_RECORD)
    pins = Pins(screen, program, Inspector(port))

    window, page = pins.make_pin()
    error_bar = "(document.querySelector('.bg-red-600') || {}).textContent || null"
    try:
        pins.click_menu_row(window, page, "Save")
        refused = f"The save folder cannot be made: {blocker} is not a folder"
        assert dt.wait_until(lambda: page.evaluate(error_bar), 10, "the error bar") == refused
        assert history_entries(home) == []
        # The image stays under the bar, and a later success does not clear it.
        pins.click_menu_row(window, page, "Copy", at=(60, 120))
        dt.wait_until(pins.screen.clipboard, 10, "a PNG on the clipboard")
        assert page.evaluate(error_bar) == refused
        assert page.evaluate("document.querySelector('canvas') !== null") is True
        assert window in pins.pin_windows()
    finally:
        page.close()
