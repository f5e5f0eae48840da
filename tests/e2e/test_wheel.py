"""The mouse wheel over an overlay with a selection: it changes the current tool's stroke, past the
presets both ways, and shows the new value in a hint beside the pointer that goes by itself."""

from __future__ import annotations

import json
import time
from pathlib import Path

import desktop as dt
from page_devtools import Inspector, Page, free_port, inspector_env
from test_chrome import click, open_with_selection
from test_overlay import (  # noqa: F401  (screen and picture are fixtures used by name)
    START_RECORD,
    Capture,
    picture,
    screen,
)
from test_pins import labelled_page

# Inside the selection that open_with_selection draws, clear of its panels.
OVER_SELECTION = (640, 480)

# What the page shows of the wheel and of the store's stroke: the hint's texts, the stroke its
# preview draws, the preset the stroke popover marks, and the height of the palette's stroke bar.
SEEN = """(() => {
    const hint = document.querySelector('[data-testid="wheel-hint"]');
    const pressed = [...document.querySelectorAll('[data-testid="stroke-popover"] button[aria-pressed="true"]')];
    const bar = document.querySelector('[data-testid="stroke-bar"]');
    if (!hint) return { hint: null, preset: pressed.map((b) => b.textContent), bar: bar && bar.style.height };
    const box = hint.getBoundingClientRect();
    const drawn = hint.querySelector("svg rect");
    return {
        hint: hint.querySelector('[data-testid="wheel-hint-label"]').textContent,
        centre: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)],
        drawnStroke: drawn && drawn.getAttribute("stroke-width"),
        preset: pressed.map((b) => b.textContent),
        bar: bar && bar.style.height,
    };
})()"""


def centre_of(page: Page, selector: str) -> tuple[int, int]:
    box = page.evaluate(
        f"(() => {{ const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()"
    )
    return box[0], box[1]


def turn(capture: Capture, button: int) -> None:
    """One notch of the real wheel over the selection: 4 turns it up, 5 down."""
    x, y = OVER_SELECTION
    capture.screen.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))


def test_the_wheel_changes_the_rectangle_tools_stroke_and_shows_it_beside_the_pointer(
    screen: dt.Desktop, launch, tmp_path: Path
):
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(START_RECORD)
    capture = Capture(screen, program)
    open_with_selection(capture)
    _, page = labelled_page(Inspector(port), lambda label: label == "overlay-0", "the overlay's page")
    seen = lambda: page.evaluate(SEEN)  # noqa: E731
    try:
        click(capture, *centre_of(page, '[title="Rectangle (R)"]'))
        click(capture, *centre_of(page, '[title="Stroke width & strength"]'))
        # The settings' default stroke, 4: the middle preset.
        dt.wait_until(lambda: seen()["preset"] == ["M"], 10, "the stroke popover with M pressed")
        # The pointer leaves the palette before the wheel turns, so no hover lingers in the picture.
        capture.screen.tool("xdotool", "mousemove", "--sync", str(OVER_SELECTION[0] - 30), str(OVER_SELECTION[1]))

        # One notch down is three steps up: between the presets, so none is pressed.
        turn(capture, 5)
        now = dt.wait_until(lambda: (s := seen())["hint"] and s, 10, "the wheel's hint")
        assert now == {
            "hint": "7 px",
            "centre": list(OVER_SELECTION),
            "drawnStroke": "7",
            "preset": [],
            "bar": "5px",
        }
        capture.screen.screenshot(tmp_path / "wheel-hint.png")

        # The hint goes by itself a little after the last turn.
        shown_until = time.monotonic()
        dt.wait_until(lambda: seen()["hint"] is None, 10, "the hint to go")
        assert time.monotonic() - shown_until < 5

        # Back up to the preset, then past the smallest preset to 1, where it stops.
        turn(capture, 4)
        dt.wait_until(lambda: seen()["preset"] == ["M"], 10, "the stroke back at 4")
        assert seen()["hint"] == "4 px"
        turn(capture, 4)
        turn(capture, 4)
        dt.wait_until(lambda: seen()["hint"] == "1 px", 10, "the stroke at its smallest")
        assert seen()["bar"] == "2px"
        assert seen()["preset"] == []
    finally:
        page.close()
