"""The overlay's dim read off the screen over a known picture: black at 35 % everywhere outside the
selection and the picture untouched inside it, while a selection is drawn, once it stands with its
panels beside it, and while it is dragged somewhere else."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import desktop as dt
from screen_capture import Capture, known_pixel, known_region

WIDTH, HEIGHT = 1920, 1080
DIM = 0.35

# Margins kept clear of what stands around a selection: its outline, the handles (10 px circles on
# the edges, with their shadow), the size label above it, and the glass panels right of and below
# it with their shadow (on this screen the chrome's layout puts them there for the selections
# below; the action bar's shadow ends 108 px below the selection).
INSIDE_MARGIN = 12
# Once the panels stand beside the selection, their shadow (44 px of blur, 14 px down) falls into it
# too: up to 38 px in from its right edge and 24 px up from its bottom edge here.
PANEL_SHADOW_RIGHT = 44
PANEL_SHADOW_BOTTOM = 30
LEFT_MARGIN = 12
TOP_MARGIN = 40
RIGHT_MARGIN = 100
BOTTOM_MARGIN = 112

Box = tuple[int, int, int, int]  # left, top, right, bottom: right and bottom excluded


def screen_rgb(capture: Capture) -> bytes:
    return capture.screen.tool("import", "-window", "root", "-depth", "8", "rgb:-", timeout=60).stdout


def clear_mismatch(shot: bytes, box: Box) -> str:
    """The first row of the box where the screen is not the picture itself, or ""."""
    left, top, right, bottom = box
    for y in range(top, bottom):
        row = shot[(y * WIDTH + left) * 3 : (y * WIDTH + right) * 3]
        if row != known_region(left, y, right - left, 1):
            x = next(i // 3 for i in range(0, len(row), 3) if row[i : i + 3] != bytes(known_pixel(left + i // 3, y)))
            return f"({left + x}, {y}) inside is {tuple(row[x * 3 : x * 3 + 3])}, the picture has {known_pixel(left + x, y)}"
    return ""


def dim_mismatch(shot: bytes, box: Box) -> str:
    """The first pixel of the box that is not the picture under black at 35 % (give or take the
    rounding of one level), or ""."""
    left, top, right, bottom = box
    for y in range(top, bottom):
        row = shot[(y * WIDTH + left) * 3 : (y * WIDTH + right) * 3]
        expected = known_region(left, y, right - left, 1)
        for i, (got, was) in enumerate(zip(row, expected)):
            if abs(got - was * (1 - DIM)) > 1:
                x = left + i // 3
                return f"({x}, {y}) outside is {tuple(row[i - i % 3 : i - i % 3 + 3])}, not the dimmed {known_pixel(x, y)}"
    return ""


def picture_mismatch(capture: Capture, selection: Box, panels: bool) -> str:
    """Where the screen departs from a clear selection in a dimmed picture, or "". With `panels`
    standing beside the selection, the strips of it under their shadow are left out."""
    shot = screen_rgb(capture)
    left, top, right, bottom = selection
    right_inside = PANEL_SHADOW_RIGHT if panels else INSIDE_MARGIN
    bottom_inside = PANEL_SHADOW_BOTTOM if panels else INSIDE_MARGIN
    inside = (left + INSIDE_MARGIN, top + INSIDE_MARGIN, right - right_inside, bottom - bottom_inside)
    outside = [
        (0, 0, left - LEFT_MARGIN, HEIGHT),
        (0, 0, WIDTH, top - TOP_MARGIN),
        (right + RIGHT_MARGIN, 0, WIDTH, HEIGHT),
        (0, bottom + BOTTOM_MARGIN, WIDTH, HEIGHT),
    ]
    for problem in [clear_mismatch(shot, inside), *(dim_mismatch(shot, box) for box in outside)]:
        if problem:
            return problem
    return ""


def wait_for_picture(capture: Capture, selection: Box, panels: bool, what: str) -> None:
    """Polls the screen until it shows the selection clear in the dim; fails with the last mismatch."""
    last = ["nothing compared"]

    def shown() -> bool:
        last[0] = picture_mismatch(capture, selection, panels)
        return last[0] == ""

    try:
        dt.wait_until(shown, 20, what, interval=0.3)
    except AssertionError as timeout:
        raise AssertionError(f"{timeout}: {last[0]}") from None


def pointer(capture: Capture, *steps: str) -> None:
    capture.screen.tool("xdotool", *steps)


def test_the_dim_leaves_exactly_the_selection_clear_while_drawing_standing_and_dragging(capture: Capture, tmp_path: Path):
    capture.open_area_overlay()
    drawn: Box = (400, 300, 1000, 700)
    moved: Box = (460, 360, 1060, 760)
    # Each step: what it shows, what the user does, the selection, and whether the panels stand
    # beside it (they show once the pointer lets go).
    steps: list[tuple[str, Callable[[], None], Box, bool]] = [
        (
            "the band being drawn",
            lambda: pointer(
                capture,
                "mousemove", "--sync", "407", "307", "mousemove", "--sync", "400", "300", "mousedown", "1",
                "mousemove", "--sync", "700", "500", "mousemove", "--sync", "1000", "700",
            ),  # fmt: skip
            drawn,
            False,
        ),
        ("the selection with its panels", lambda: pointer(capture, "mouseup", "1"), drawn, True),
        (
            "the selection dragged",
            lambda: pointer(
                capture,
                "mousemove", "--sync", "700", "500", "mousedown", "1",
                "mousemove", "--sync", "730", "530", "mousemove", "--sync", "760", "560",
            ),  # fmt: skip
            moved,
            False,
        ),
        ("the selection released", lambda: pointer(capture, "mouseup", "1"), moved, True),
    ]
    try:
        for what, act, selection, panels in steps:
            act()
            wait_for_picture(capture, selection, panels, what)
            capture.screen.screenshot(tmp_path / f"{what.replace(' ', '-')}.png")
    finally:
        pointer(capture, "mouseup", "1")
