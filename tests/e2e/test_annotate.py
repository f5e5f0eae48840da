"""Annotating a selection before finishing it: the real program on a screen that shows a known
picture, a rectangle drawn with the real pointer, and the annotated image on the clipboard."""

from __future__ import annotations

from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
from page_devtools import Inspector, free_port, inspector_env
from annotate_helpers import RED, SHAPE, Annotating, annotating
from screen_capture import click, known_pixel, near, png_rgb, png_size

# The selection (SELECTION), and a rectangle drawn inside it (SHAPE) at the default stroke of 4
# CSS pixels. Every place here is in screen pixels, which are the exported image's pixels too,
# whatever the monitor's scale.
LEFT, TOP, WIDTH, HEIGHT = 400, 300, 600, 400


def stroke_band(scale: int) -> int:
    """How close to the rectangle's outline a pixel may belong to its stroke (half the stroke
    either side) or to the anti-aliasing of its rounded corners."""
    return 2 * scale + 1


def on_outline(x: int, y: int, band: int) -> bool:
    """Whether a pixel of the exported image lies on the drawn rectangle's stroke, in image
    coordinates."""
    (x0, y0), (x1, y1) = ((px - LEFT, py - TOP) for px, py in SHAPE)
    within_x = x0 - band <= x <= x1 + band
    within_y = y0 - band <= y <= y1 + band
    near_vertical = min(abs(x - x0), abs(x - x1)) <= band
    near_horizontal = min(abs(y - y0), abs(y - y1)) <= band
    return (near_vertical and within_y) or (near_horizontal and within_x)


def frozen_mismatch(rgb: bytes, band: int) -> str:
    """The first pixel off the rectangle's stroke that is not the frozen screen's, or ''."""
    if len(rgb) != WIDTH * HEIGHT * 3:
        return f"{len(rgb)} bytes, expected {WIDTH * HEIGHT * 3}"
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if on_outline(x, y, band):
                continue
            i = (y * WIDTH + x) * 3
            if tuple(rgb[i : i + 3]) != known_pixel(LEFT + x, TOP + y):
                return f"pixel ({x}, {y}) is {tuple(rgb[i:i + 3])}, expected {known_pixel(LEFT + x, TOP + y)}"
    return ""


def stroke_pixels(rgb: bytes) -> list[tuple[int, int, tuple[int, ...]]]:
    """The middle of each of the rectangle's four edges in the exported image."""
    (x0, y0), (x1, y1) = ((px - LEFT, py - TOP) for px, py in SHAPE)
    middles = [((x0 + x1) // 2, y0), ((x0 + x1) // 2, y1), (x0, (y0 + y1) // 2), (x1, (y0 + y1) // 2)]
    return [(x, y, tuple(rgb[(y * WIDTH + x) * 3 : (y * WIDTH + x) * 3 + 3])) for x, y in middles]


def assert_annotated(clip: bytes, scale: int = 1) -> None:
    assert png_size(clip) == (WIDTH, HEIGHT)
    rgb = png_rgb(clip)
    assert frozen_mismatch(rgb, stroke_band(scale)) == ""
    for x, y, seen in stroke_pixels(rgb):
        assert near(seen, RED, 8), f"the stroke at ({x}, {y}) is {seen}"


# At scale 2 the page works in CSS pixels of half the size, and the scene renders at twice its size
# to give the image the frame's own pixels.
@pytest.mark.parametrize("scale", [1, 2])
def test_a_rectangle_drawn_in_the_selection_is_on_the_copied_image(
    screen: dt.Desktop, launch, tmp_path: Path, scale: int
):
    session = annotating(screen, launch, scale)
    session.draw_rectangle()
    session.screen.screenshot(tmp_path / "overlay-with-rectangle.png")

    assert_annotated(session.finish_to_clipboard(), scale)


def test_a_rectangle_whose_one_motion_leaves_the_selection_is_still_drawn(screen: dt.Desktop, launch):
    # A quick flick, or a drag on a busy machine whose motion arrives coalesced, gives the drawing
    # its first motion far outside the selection, where the scene has no element.
    session = annotating(screen, launch)
    session.screen.key("r")
    session.wait_tool("Rectangle (R)")
    session.point(500, 400)
    session.screen.tool("xdotool", "mousedown", "1", "mousemove", "--sync", "1500", "950", "mouseup", "1")
    dt.wait_until(lambda: near(session.pixel(700, 400), RED, 8), 10, "the rectangle's top edge on the screen")


# A pixelate region of the default strength, 12: whole blocks at both scales below.
PIXELATED = ((500, 400), (740, 592))


def block_average(left: int, top: int, right: int, bottom: int) -> tuple[float, ...]:
    pixels = [known_pixel(x, y) for y in range(top, bottom) for x in range(left, right)]
    return tuple(sum(channel) / len(pixels) for channel in zip(*pixels))


def pixelation_mismatch(rgb: bytes, block: int) -> str:
    """The first pixel of the image that is neither the frozen screen (outside the region) nor the
    average of its block of the frozen screen (inside it, blocks counted from the region's corner)."""
    (x0, y0), (x1, y1) = PIXELATED
    averages: dict[tuple[int, int], tuple[float, ...]] = {}
    for y in range(TOP, TOP + HEIGHT):
        for x in range(LEFT, LEFT + WIDTH):
            i = ((y - TOP) * WIDTH + x - LEFT) * 3
            seen = tuple(rgb[i : i + 3])
            if not (x0 <= x < x1 and y0 <= y < y1):
                if seen != known_pixel(x, y):
                    return f"({x}, {y}) outside the region is {seen}, expected {known_pixel(x, y)}"
                continue
            bx, by = x0 + (x - x0) // block * block, y0 + (y - y0) // block * block
            if (bx, by) not in averages:
                averages[bx, by] = block_average(bx, by, min(bx + block, x1), min(by + block, y1))
            if any(abs(a - b) > 1 for a, b in zip(seen, averages[bx, by])):
                return f"({x}, {y}) in the block at ({bx}, {by}) is {seen}, expected about {averages[bx, by]}"
    return ""


# The block size is the strength in CSS pixels times the scale, which the filter then multiplies by
# the scale once more: 12 frame pixels at scale 1, 48 at scale 2.
@pytest.mark.parametrize(("scale", "block"), [(1, 12), (2, 48)])
def test_a_pixelate_region_averages_the_frozen_screen_in_blocks(screen: dt.Desktop, launch, scale: int, block: int):
    session = annotating(screen, launch, scale)
    session.screen.key("x")
    session.wait_tool("Pixelate (X)")
    session.drag(*PIXELATED)
    corner = PIXELATED[0]
    dt.wait_until(lambda: session.pixel(*corner) != known_pixel(*corner), 10, "the pixelated region on the screen")

    clip = session.finish_to_clipboard()
    assert png_size(clip) == (WIDTH, HEIGHT)
    assert pixelation_mismatch(png_rgb(clip), block) == ""


def test_a_blur_region_at_the_monitors_edge_shows_the_underlay_where_the_frame_ends(screen: dt.Desktop, launch):
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    session = Annotating(screen, program, Inspector(port))
    session.open_area_overlay()
    right, bottom = screen.width - 1, screen.height - 1
    # The palette stands left of this selection, and its shadow falls on the selection's left
    # edge, where Capture.select looks: look in the middle instead.
    session.drag((1500, 700), (right, bottom))
    probe = (1600, 800)
    dt.wait_until(lambda: session.pixel(*probe) == known_pixel(*probe), 10, "the selection on the screen")
    session.wait_focused(session.overlays()[0])
    session.screen.key("b")
    session.wait_tool("Blur (B)")
    session.drag((1700, 850), (right, bottom))
    # Beside the region's right edge the blur takes in the nothing beyond the frame, so the black
    # underlay shows through; far from every edge of the frame and of the picture's steps, the
    # blurred gradient is the gradient.
    edge, inside = (right - 1, 950), (1850, 950)

    def dark(pixel: tuple[int, ...], of: tuple[int, ...]) -> bool:
        return sum(pixel) < 0.85 * sum(of)

    dt.wait_until(lambda: dark(session.pixel(*edge), known_pixel(*edge)), 10, "the blurred region on the screen")

    clip = session.finish_to_clipboard()
    width, height = right - 1500, bottom - 700
    assert png_size(clip) == (width, height)
    rgb = png_rgb(clip)

    def at(point: tuple[int, int]) -> tuple[int, ...]:
        i = ((point[1] - 700) * width + point[0] - 1500) * 3
        return tuple(rgb[i : i + 3])

    assert dark(at(edge), known_pixel(*edge)), (at(edge), known_pixel(*edge))
    assert near(at(inside), known_pixel(*inside), 6), (at(inside), known_pixel(*inside))
    # Left of the region the frozen screen is untouched.
    assert at((1650, 950)) == known_pixel(1650, 950)


MIDDLE = (SHAPE[0][0] + SHAPE[1][0]) // 2
# The transformer's rotation handle: a white disc 50 px above the middle of the shape's top edge,
# well clear of the stroke.
ROTATER = (MIDDLE, SHAPE[0][1] - 50)


def select_the_rectangle(session: Annotating) -> None:
    session.screen.key("v")
    session.wait_tool("Move area / select shapes (V)")
    # A press on the outline selects the shape.
    click(session, MIDDLE, SHAPE[0][1])
    dt.wait_until(lambda: near(session.pixel(*ROTATER), (255, 255, 255), 12), 10, "the transformer on the shape")


def test_a_selected_shape_is_copied_without_its_transformer(screen: dt.Desktop, launch, tmp_path: Path):
    session = annotating(screen, launch)
    session.draw_rectangle()
    select_the_rectangle(session)
    session.screen.screenshot(tmp_path / "overlay-with-transformer.png")

    clip = session.finish_to_clipboard()
    assert_annotated(clip)
    # Where the handle stood, the image shows the frozen screen.
    rgb = png_rgb(clip)
    i = ((ROTATER[1] - TOP) * WIDTH + ROTATER[0] - LEFT) * 3
    assert tuple(rgb[i : i + 3]) == known_pixel(*ROTATER)


def test_a_press_inside_an_unfilled_shape_clears_the_selected_shape(screen: dt.Desktop, launch):
    session = annotating(screen, launch)
    session.draw_rectangle()
    select_the_rectangle(session)
    # Only the band around the outline is the shape: a press in the middle is a press on the
    # frame, which takes the transformer away and leaves the selection where it is.
    centre = (MIDDLE, (SHAPE[0][1] + SHAPE[1][1]) // 2)
    click(session, *centre)
    dt.wait_until(lambda: session.pixel(*ROTATER) == known_pixel(*ROTATER), 10, "the transformer to go")
    assert session.selection_shown(LEFT, TOP, LEFT + WIDTH, TOP + HEIGHT)

    assert_annotated(session.finish_to_clipboard())


def inked(rgb: bytes, box: tuple[int, int, int, int]) -> int:
    """How many pixels of a box of the exported image (image coordinates) are far from the frozen
    screen's."""
    left, top, width, height = box
    count = 0
    for y in range(top, top + height):
        for x in range(left, left + width):
            i = (y * WIDTH + x) * 3
            expected = known_pixel(LEFT + x, TOP + y)
            if sum(abs(a - b) for a, b in zip(rgb[i : i + 3], expected)) > 120:
                count += 1
    return count


def test_a_press_elsewhere_with_the_text_tool_keeps_typing_in_the_next_text(screen: dt.Desktop, launch):
    session = annotating(screen, launch)
    session.screen.key("t")
    session.wait_tool("Text (T)")
    first, second = (500, 400), (500, 550)

    def type_at(point: tuple[int, int], text: str) -> None:
        click(session, *point)
        # The open editor darkens the frame under it.
        inside = (point[0] + 20, point[1] + 8)
        dt.wait_until(lambda: session.pixel(*inside) != known_pixel(*inside), 10, f"a text editor at {point}")
        session.screen.tool("xdotool", "type", "--delay", "30", text)

    type_at(first, "One")
    # The press that opens the second editor commits the first without taking the keyboard from
    # the page's editors: the letters go into the new text, not to the tool shortcuts.
    type_at(second, "Two")
    session.screen.key("Return")
    below = (second[0] + 20, second[1] + 40)
    dt.wait_until(lambda: session.pixel(*below) == known_pixel(*below), 10, "the second editor to close")

    clip = session.finish_to_clipboard()
    assert png_size(clip) == (WIDTH, HEIGHT)
    rgb = png_rgb(clip)
    for x, y in (first, second):
        assert inked(rgb, (x - LEFT, y - TOP, 45, 26)) > 40, f"no text at ({x}, {y})"
    # Nothing else was drawn: well away from the texts the image is the frozen screen.
    assert inked(rgb, (300, 0, 300, 400)) == 0

