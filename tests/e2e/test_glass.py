"""The glass panels are frosted: over sharp detail on the screen, the overlay's start hint, tool
palette, action bar and size label show it blurred to an even surface, where a translucent panel
would let it through sharp, at scale 1 and 2; and so does a pin's menu over the pinned image."""

from __future__ import annotations

import json
import statistics
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
from annotate_helpers import Annotating
from overlay_pages import labelled_page
from page_devtools import Inspector, Page, free_port, inspector_env
from pin_helpers import Pins
from screen_capture import SELECTION, known_pixel

WIDTH, HEIGHT = 1920, 1080
CELL = 4
# Steps are taken between pixels this far apart: half a cell, so that three in four of them cross a
# cell's edge.
LAG = CELL // 2

# Where the screen keeps the known picture, which the capture helpers look at to see the overlay
# and the selection on it: a band across the selection's rows left of its right edge (its size label
# sits above the band, its action bar below it) and a strip at the right edge of the screen.
# A red block lies under the left half of the start hint, which stands centred at the top. Everywhere
# else the screen shows a black and white checkerboard of 4-px cells, as sharp as small text.
KNOWN_BAND = (0, 292, 1003, 705)  # left, top, right, bottom: right and bottom excluded
KNOWN_STRIP_LEFT = 1800
RED_BLOCK = (700, 0, WIDTH // 2, 200)


def within(box: tuple[int, int, int, int], x: int, y: int) -> bool:
    left, top, right, bottom = box
    return left <= x < right and top <= y < bottom


def keeps_known(x: int, y: int) -> bool:
    return within(KNOWN_BAND, x, y) or x >= KNOWN_STRIP_LEFT


def sharp_pixel(x: int, y: int) -> bytes:
    if keeps_known(x, y):
        return bytes(known_pixel(x, y))
    if within(RED_BLOCK, x, y):
        return b"\xff\x00\x00"
    return b"\xff\xff\xff" if (x // CELL + y // CELL) % 2 else b"\x00\x00\x00"


def sharp_picture() -> bytes:
    rows = (b"".join(sharp_pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT))
    return f"P6 {WIDTH} {HEIGHT} 255\n".encode() + b"".join(rows)


@pytest.fixture(scope="module")
def sharp_file(tmp_path_factory) -> Path:
    path = tmp_path_factory.mktemp("sharp") / "sharp.ppm"
    path.write_bytes(sharp_picture())
    return path


@pytest.fixture
def sharp_screen(desktop: dt.Desktop, sharp_file: Path) -> dt.Desktop:
    desktop.tool("display", "-window", "root", str(sharp_file), check=False, timeout=60)
    shown = desktop.tool("import", "-window", "root", "-crop", "8x1+1100+100", "-depth", "8", "rgb:-").stdout
    assert shown == b"".join(sharp_pixel(x, 100) for x in range(1100, 1108)), "the sharp picture is not on the screen"
    return desktop


# The screen rectangles of the panels, from their boxes in the page's CSS pixels; null for a panel
# not shown. The overlay covers the screen from its corner.
PANELS = """(() => {
    const scale = window.devicePixelRatio;
    const boxes = {
        "start hint": [...document.querySelectorAll(".glass")].find((e) => e.textContent.includes("to select")),
        "tool palette": document.querySelector('[data-testid="tool-palette"]'),
        "action bar": document.querySelector('[data-testid="action-bar"]'),
        "size label": document.querySelector('[data-testid="size-label"]'),
    };
    return Object.fromEntries(Object.entries(boxes).map(([name, element]) => {
        if (!element) return [name, null];
        const box = element.getBoundingClientRect();
        return [name, [box.left, box.top, box.right, box.bottom].map((v) => Math.round(v * scale))];
    }));
})()"""

# Kept off a panel's edge: its border and the light lines inside it.
INSET = 4


def luminance(shot: bytes, x: int, y: int) -> float:
    r, g, b = shot[(y * WIDTH + x) * 3 : (y * WIDTH + x) * 3 + 3]
    return 0.299 * r + 0.587 * g + 0.114 * b


def sharpness(shot: bytes, box: tuple[int, int, int, int]) -> float:
    """The median over the box of each pixel's largest step in luminance to the pixel LAG to its
    right or below it. The checkerboard steps at three pixels in four, so outside a panel the median
    is the dimmed step; the icons and text of a panel cover less than half of it, so they do not reach
    the median."""
    left, top, right, bottom = box
    steps = [
        max(
            abs(luminance(shot, x + LAG, y) - luminance(shot, x, y)),
            abs(luminance(shot, x, y + LAG) - luminance(shot, x, y)),
        )
        for y in range(top + INSET, bottom - INSET)
        for x in range(left + INSET, right - INSET)
    ]
    return statistics.median(steps)


def redness(shot: bytes, box: tuple[int, int, int, int]) -> float:
    """How much redder than grey the box is on average, leaving out the light pixels of text."""
    left, top, right, bottom = box
    rows = (shot[(y * WIDTH + left) * 3 : (y * WIDTH + right) * 3] for y in range(top, bottom))
    pixels = [row[i : i + 3] for row in rows for i in range(0, len(row), 3)]
    return statistics.mean(r - (g + b) / 2 for r, g, b in pixels if 0.299 * r + 0.587 * g + 0.114 * b < 150)


def beside(box: tuple[int, int, int, int], dx: int) -> tuple[int, int, int, int]:
    left, top, right, bottom = box
    return left + dx, top, right + dx, bottom


def panels(page: Page) -> dict[str, tuple[int, int, int, int] | None]:
    return {name: tuple(box) if box else None for name, box in page.evaluate(PANELS).items()}


def wait_frosted(session: Annotating, page: Page, aside: dict[str, int]) -> None:
    """Waits until each panel named in `aside` shows the checkerboard beneath it at most a tenth as
    sharp as the same box moved aside by so many screen pixels, where only the dim lies over it."""
    seen: dict[str, tuple] = {}

    def frosted() -> bool:
        boxes = panels(page)
        shot = session.screen.tool("import", "-window", "root", "-depth", "8", "rgb:-", timeout=60).stdout
        for name, dx in aside.items():
            box = boxes[name]
            seen[name] = (box, sharpness(shot, box), sharpness(shot, beside(box, dx))) if box else (None, 0, 0)
        return all(box and inside <= 0.1 * outside for box, inside, outside in seen.values())

    try:
        dt.wait_until(frosted, 10, "the panels frosted", interval=0.5)
    except AssertionError as error:
        shown = {
            name: f"{inside:.0f} in {box}, {outside:.0f} beside it"
            for name, (box, inside, outside) in seen.items()
        }
        raise AssertionError(f"{error}: {json.dumps(shown)}") from None


@pytest.mark.parametrize("scale", [1, 2])
def test_the_glass_panels_blur_the_sharp_screen_beneath_them(sharp_screen: dt.Desktop, launch, scale: int):
    port = free_port()
    program = launch(env={**inspector_env(port), **({"GDK_SCALE": str(scale)} if scale != 1 else {})})
    program.wait_for_stdout(ch.START)
    session = Annotating(sharp_screen, program, Inspector(port))
    session.open_area_overlay()
    _, page = labelled_page(session.inspector, lambda label: label == "overlay-0", "the overlay's page")
    try:
        # The start hint, centred at the top of the screen, is compared with the screen left of it.
        wait_frosted(session, page, {"start hint": -320 * scale})
        # Its frost lines up with the screen: red in its left third, over the red block, and grey in its
        # right third, over the checkerboard.
        left, top, right, bottom = panels(page)["start hint"]
        third = (right - left) // 3
        shot = sharp_screen.tool("import", "-window", "root", "-depth", "8", "rgb:-", timeout=60).stdout
        over_red = redness(shot, (left + INSET, top + INSET, left + third, bottom - INSET))
        over_grey = redness(shot, (right - third, top + INSET, right - INSET, bottom - INSET))
        assert over_red >= 30 and over_grey <= over_red / 4, (over_red, over_grey)
        session.select(*SELECTION)
        # The palette right of the selection and the label above it are compared with the screen
        # further right, the action bar below the selection with the screen left of it.
        wait_frosted(session, page, {"tool palette": 200, "size label": 700, "action bar": -600})
    finally:
        page.close()


# The pin's context menu over a pin of the checkerboard, which the pin shows undimmed.
PIN_REGION = (100, 20, 400, 240)
PIN_MENU = """(() => {
    const menu = document.querySelector(".glass");
    if (!menu) return null;
    const box = menu.getBoundingClientRect();
    return [box.left, box.top, box.right, box.bottom].map(Math.round);
})()"""


def test_the_pin_menu_blurs_the_sharp_image_beneath_it(sharp_screen: dt.Desktop, launch):
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    pins = Pins(sharp_screen, program, Inspector(port))
    window, page = pins.make_pin(PIN_REGION)
    try:
        x, y, _, _ = pins.geometry(window)
        pins.point(x + 20, y + 20)
        sharp_screen.tool("xdotool", "click", "3")
        left, top, right, bottom = dt.wait_until(lambda: page.evaluate(PIN_MENU), 10, "the pin's menu")
        menu = (x + left, y + top, x + right, y + bottom)
        seen = []

        def frosted() -> bool:
            shot = sharp_screen.tool("import", "-window", "root", "-depth", "8", "rgb:-", timeout=60).stdout
            # Beside the menu, further right on the pin.
            seen[:] = [sharpness(shot, menu), sharpness(shot, beside(menu, right - left + 40))]
            return seen[0] <= 0.1 * seen[1]

        try:
            dt.wait_until(frosted, 10, "the pin's menu frosted", interval=0.5)
        except AssertionError as error:
            raise AssertionError(f"{error}: {seen[0]:.0f} in {menu}, {seen[1]:.0f} beside it") from None
    finally:
        page.close()
