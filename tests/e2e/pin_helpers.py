"""Pins made from a capture on the known picture: the buttons and menu rows a user works them
with, and the pin windows and pages. The fixture that starts one is in conftest.py."""

from __future__ import annotations

import json
import re

import capture_helpers as ch
import desktop as dt
from overlay_pages import labelled_page
from page_devtools import Inspector, Page
from screen_capture import Capture, known_region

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


def pin_mismatch(shown: bytes, captured: bytes, width: int, height: int) -> str:
    """Where a pin's pixels differ from the captured ones it shows: the same inside; white at 50 %
    over them on the outermost ring of pixels (one step of rounding either way). Empty when none."""
    if len(shown) != len(captured):
        return f"{len(shown)} bytes, expected {len(captured)}"
    for index in range(0, len(captured), 3):
        pixel = index // 3
        x, y = pixel % width, pixel // width
        under = captured[index : index + 3]
        seen = shown[index : index + 3]
        if x in (0, width - 1) or y in (0, height - 1):
            if any(abs(s - (u + 255) / 2) > 1 for s, u in zip(seen, under)):
                return f"edge pixel ({x}, {y}) is {tuple(seen)}, expected white at 50 % over {tuple(under)}"
        elif seen != under:
            return f"pixel ({x}, {y}) is {tuple(seen)}, expected {tuple(under)}"
    return ""


class Pins(Capture):
    """A capture session that ends in pins, with the inspector of the program's pages."""

    def __init__(self, display: dt.Desktop, program: dt.Program, inspector: Inspector):
        super().__init__(display, program)
        self.inspector = inspector

    def pin_windows(self) -> list[int]:
        return self.screen.search_windows("--onlyvisible", "--name", f"^{PIN_TITLE}$")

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
        """Waits until the pin's window shows the pixels of region at the captured size: exactly
        inside, and under the pin's 1-pixel white line at 50 % opacity along its edge, which sets the
        pin apart from the same pixels on the desktop around it."""
        expected = known_region(*region)

        def difference() -> str:
            x, y, w, h = self.geometry(window)
            if (w, h) != region[2:]:
                return f"pin at {(x, y, w, h)}"
            return pin_mismatch(self.shown_pixels(x, y, w, h), expected, w, h)

        try:
            dt.wait_until(lambda: difference() == "", 10, "the pin to show the captured pixels")
        except AssertionError:
            raise AssertionError(difference()) from None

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

    def toast_texts(self) -> list[str]:
        """The messages of the toasts shown now."""
        return [text for _, text in ch.toasts(self)]
