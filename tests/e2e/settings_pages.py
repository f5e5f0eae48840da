"""The settings window's page as the tests work it: its buttons and fields found by their text and
clicked with the real pointer, hotkeys recorded with real key presses, the footer read."""

from __future__ import annotations

import json
from dataclasses import dataclass

import capture_helpers as ch
import desktop as dt
from page_devtools import Page

RECORDING = "Press keys… (Esc)"

# The centre of the first button, input or element with this text (or this accessible label), in
# the page's CSS pixels; null while there is none.
CENTRE = """(() => {{
    const wanted = {text};
    const found = [...document.querySelectorAll("button, input, select")].find(
        (el) => el.textContent === wanted || el.getAttribute("aria-label") === wanted);
    if (!found) return null;
    const box = found.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
}})()"""

FOOTER = "document.querySelector('[role=status]')?.textContent ?? null"


@dataclass
class SettingsWindow:
    glintra: ch.Glintra
    desktop: dt.Desktop
    window: int
    page: Page

    def centre(self, text: str) -> list[int]:
        return dt.wait_until(lambda: self.page.evaluate(CENTRE.format(text=json.dumps(text))), 10, f"{text!r} on the page")

    def click(self, text: str) -> None:
        """A real pointer click on the element, where the window shows it now."""
        x, y, _, _ = self.desktop.window_geometry(self.window)
        cx, cy = self.centre(text)
        # A pointer already on the spot never arrives there again, which --sync would wait for.
        self.desktop.tool("xdotool", "mousemove", "--sync", str(x + cx + 3), str(y + cy + 3),
                          "mousemove", "--sync", str(x + cx), str(y + cy), "click", "1")

    def focus(self) -> None:
        self.desktop.tool("xdotool", "windowactivate", "--sync", str(self.window))

    def record_hotkey(self, shown: str, keys: str) -> None:
        """Clicks the hotkey button that shows `shown` and presses the keys while it records."""
        self.focus()
        self.click(shown)
        self.centre(RECORDING)
        self.desktop.key(keys)
        dt.wait_until(lambda: self.page.evaluate(CENTRE.format(text=json.dumps(RECORDING))) is None, 10,
                      "the recording to end")

    def footer(self) -> str:
        return self.page.evaluate(FOOTER)
