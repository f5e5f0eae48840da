"""The mouse wheel over an overlay with a selection: it changes the current tool's stroke, past the
presets both ways, or resizes the drawn shape under the pointer (its stroke with Alt held), and
shows the new value in a hint beside the pointer that goes by itself."""

from __future__ import annotations

import json
from pathlib import Path

import capture_helpers as ch
import desktop as dt
from page_devtools import Inspector, Page, free_port, inspector_env
from annotate_helpers import RED, SHAPE, annotating
from overlay_pages import labelled_page
from screen_capture import Capture, click, known_pixel, near, open_with_selection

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
    program.wait_for_stdout(ch.START)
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
        dt.wait_until(lambda: seen()["hint"] is None, 10, "the hint to go")

        # Back up to the preset, then past the smallest preset to 1, where it stops.
        turn(capture, 4)
        # One look for both: the hint goes 0.9 s after the turn, which a slow look could miss.
        back = dt.wait_until(lambda: (s := seen())["preset"] == ["M"] and s["hint"] and s, 10, "the stroke back at 4")
        assert back["hint"] == "4 px"
        turn(capture, 4)
        turn(capture, 4)
        dt.wait_until(lambda: seen()["hint"] == "1 px", 10, "the stroke at its smallest")
        assert seen()["bar"] == "2px"
        assert seen()["preset"] == []
    finally:
        page.close()


def hint_text(page: Page) -> str | None:
    return page.evaluate("document.querySelector('[data-testid=\"wheel-hint-label\"]')?.textContent ?? null")


def test_the_wheel_resizes_the_rectangle_under_the_pointer_or_the_selected_one_as_one_undo_step(
    screen: dt.Desktop, launch, tmp_path: Path
):
    session = annotating(screen, launch)
    session.draw_rectangle()
    _, page = labelled_page(session.inspector, lambda label: label == "overlay-0", "the overlay's page")
    (x0, y0), (x1, y1) = SHAPE
    middle_x = (x0 + x1) // 2
    # Left of the rectangle's middle, clear of the transformer's handle there.
    probe_y = y0 + 50

    def shows_outline(x: int) -> bool:
        # A selected shape's transformer draws its dashed line over the stroke: some of the
        # stroke's 4 px stay red.
        row = session.screen.tool(
            "import", "-window", "root", "-crop", f"7x1+{x - 3}+{probe_y}", "-depth", "8", "rgb:-"
        ).stdout
        return any(near(tuple(row[i : i + 3]), RED, 8) for i in range(0, len(row), 3))

    shows_frame = lambda x: session.pixel(x, probe_y) == known_pixel(x, probe_y)  # noqa: E731
    try:
        # With the rectangle tool, the wheel over the outline resizes the shape, not the tool:
        # 300 x 200 grown by 1.05 to the power of three about its middle.
        session.screen.tool("xdotool", "mousemove", "--sync", str(middle_x), str(y0), "click", "5")
        dt.wait_until(lambda: hint_text(page) == "347 × 232", 10, "the hint with the rectangle's new size")
        grown_left = round(middle_x - 300 * 1.05**3 / 2)
        dt.wait_until(lambda: shows_outline(grown_left), 10, "the left edge moved out")
        assert shows_frame(x0)
        session.screen.screenshot(tmp_path / "wheel-over-rectangle.png")

        session.screen.key("ctrl+z")
        dt.wait_until(lambda: shows_outline(x0), 10, "the rectangle back at its size")
        assert shows_frame(grown_left)

        # A selected shape follows the wheel wherever the pointer is; two notches in one gesture
        # are still one undo step.
        session.screen.key("v")
        # The page's one inspector connection is this test's: wait for the tool through it.
        select_tool = "document.querySelector('[title=\"Move area / select shapes (V)\"]').classList.contains('glass-selected')"
        dt.wait_until(lambda: page.evaluate(select_tool), 10, "the select tool")
        click(session, middle_x, y0)
        away = (x1 + 100, y1 + 50)
        session.screen.tool(
            "xdotool", "mousemove", "--sync", str(away[0]), str(away[1]), "click", "--repeat", "2", "--delay", "60", "5",
        )  # fmt: skip
        dt.wait_until(lambda: hint_text(page) == "402 × 268", 10, "the hint after two notches")
        twice_left = round(middle_x - 300 * 1.05**6 / 2)
        dt.wait_until(lambda: shows_outline(twice_left), 10, "the left edge moved out twice as far")
        session.screen.screenshot(tmp_path / "wheel-over-selected-rectangle.png")

        session.screen.key("ctrl+z")
        dt.wait_until(lambda: shows_outline(x0), 10, "the rectangle back at its size after one undo")
        assert shows_frame(twice_left)
    finally:
        page.close()
