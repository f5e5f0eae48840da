"""Figures of the annotation scene, run by scripts/bench (see its figures(scratch)).

scene_blur_draft_fps_1920x1080              animation frames per second in the overlay page while
                                            xdotool drags out an 800x500 blur region (strength 12)
scene_blur_draft_longest_frame_1920x1080_ms the longest time between two of those frames
scene_pixelate_draft_fps_1920x1080          the same for a pixelate region
scene_pixelate_draft_longest_frame_1920x1080_ms
scene_selection_drag_fps_1920x1080          frames per second while the selection is dragged with the
                                            select tool, carrying a rectangle, an arrow, a blur and a
                                            pixelate region
scene_selection_drag_longest_frame_1920x1080_ms

Each drag is 60 pointer moves 16 ms apart (about a second); frames are counted in the page with
requestAnimationFrame between the press and the release. A region drawn is undone again before the
next run, so every run draws onto the same scene. Each figure is the median of RUNS drags, after one
that is not counted.
"""

from __future__ import annotations

import sys
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Callable, Iterator

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "scripts"))

import desktop as dt  # noqa: E402
from bench_finish import Session  # noqa: E402
from bench_pins import TAKE_FRAMES, medians, point, press_and_release, rate, recorded_drag, select  # noqa: E402
from overlay_pages import page_with_label, shown_selection  # noqa: E402
from page_devtools import Page  # noqa: E402

RUNS = 5  # as bench_pins.medians counts them

# How many nodes the scene's layer holds: the background, one per shape (and the draft while one is
# drawn) and the transformer.
LAYER_NODES = """(() => {
    const stage = (window.Konva?.stages ?? []).find((candidate) => candidate.content.isConnected);
    return stage ? stage.getLayers()[0].getChildren().length : -1;
})()"""


def layer_nodes(page: Page) -> int:
    return page.evaluate(LAYER_NODES)


def choose_tool(session: Session, page: Page, key: str, title: str) -> None:
    session.desktop.key(key)
    script = f"document.querySelector('[title=\"{title}\"]')?.classList.contains('glass-selected') ?? false"
    dt.wait_until(lambda: page.evaluate(script), 10, f"{title} to be the active tool")


def drag_recorded(desktop: dt.Desktop, page: Page, start: tuple[int, int], delta: tuple[int, int]) -> list[float]:
    """Drags from start by delta; gives the page's frame times between the press and the release."""
    recorded_drag(desktop, page, start, delta)
    return dt.wait_until(lambda: frames_of_drag(page), 10, "the drag's release in the page")


def frames_of_drag(page: Page) -> list[float] | None:
    record = page.evaluate("window.__benchFrames")
    if len(record["ups"]) < 1:
        return None
    page.evaluate(TAKE_FRAMES)
    down, up = press_and_release(record)
    return [at for at, _ in record["frames"] if down < at < up]


def close_overlay(session: Session, overlay: int) -> None:
    """Escape takes off the tool, then the selection, then ends the capture."""
    def closed() -> bool:
        return overlay not in session.desktop.visible_windows([session.program.pid])

    for _ in range(4):
        session.desktop.key("Escape")
        try:
            dt.wait_until(closed, 1.5, "the overlay to close")
            return
        except AssertionError:
            continue
    session.wait_closed(overlay)


@contextmanager
def overlay_with_selection(session: Session, region: tuple[int, int, int, int]) -> Iterator[Page]:
    """A capture's overlay with the region selected and the keyboard focus; its page, for the
    block's length. The capture ends afterwards."""
    session.capture()
    overlay = session.overlay()
    page = page_with_label(session.inspector, "overlay-0")
    try:
        try:
            select(session.desktop, page, region)
        except AssertionError:
            # A drag that reaches a page still starting up is lost or taken up late: clear what it
            # left, if anything, and drag again.
            if shown_selection(page) is not None:
                session.wait_focused(overlay)
                session.desktop.key("Escape")
                dt.wait_until(lambda: shown_selection(page) is None, 10, "the selection cleared")
            select(session.desktop, page, region)
        session.wait_focused(overlay)
        yield page
    finally:
        page.close()
    close_overlay(session, overlay)


def draw(session: Session, page: Page, start: tuple[int, int], end: tuple[int, int]) -> None:
    """Draws one shape with the chosen tool, from start to end, and waits until the scene holds it."""
    before = layer_nodes(page)
    point(session.desktop, *start)
    session.desktop.tool(
        "xdotool", "mousedown", "1",
        "mousemove", "--sync", str((start[0] + end[0]) // 2), str((start[1] + end[1]) // 2),
        "mousemove", "--sync", str(end[0]), str(end[1]),
        "mouseup", "1",
    )  # fmt: skip
    dt.wait_until(lambda: layer_nodes(page) == before + 1, 10, "the shape in the scene")


# An 800x500 region inside a selection that takes most of the screen.
DRAFT_SELECTION = (100, 100, 1720, 880)
DRAFT_START, DRAFT_SIZE = (300, 250), (800, 500)


def draft_runs(key: str, title: str, prefix: str) -> Callable[[Session], Iterator[dict[str, float]]]:
    def runs(session: Session) -> Iterator[dict[str, float]]:
        with overlay_with_selection(session, DRAFT_SELECTION) as page:
            choose_tool(session, page, key, title)
            empty = layer_nodes(page)
            for _ in range(RUNS + 1):
                frames = drag_recorded(session.desktop, page, DRAFT_START, DRAFT_SIZE)
                dt.wait_until(lambda: layer_nodes(page) == empty + 1, 10, "the region in the scene")
                session.desktop.key("ctrl+z")
                dt.wait_until(lambda: layer_nodes(page) == empty, 10, "the region undone")
                fps, longest = rate(frames)
                yield {f"{prefix}_fps_1920x1080": fps, f"{prefix}_longest_frame_1920x1080_ms": longest}

    return runs


# A selection that can go a long way either way, carrying a shape of each kind that costs.
MOVED_SELECTION = (300, 200, 900, 560)
MOVE = (400, 200)
SHAPES = [
    ("r", "Rectangle (R)", (340, 240), (600, 420)),
    ("a", "Arrow (A)", (640, 260), (900, 420)),
    ("b", "Blur (B)", (340, 460), (640, 700)),
    ("x", "Pixelate (X)", (680, 460), (980, 700)),
]


def selection_runs(session: Session) -> Iterator[dict[str, float]]:
    with overlay_with_selection(session, MOVED_SELECTION) as page:
        for key, title, start, end in SHAPES:
            choose_tool(session, page, key, title)
            draw(session, page, start, end)
        choose_tool(session, page, "v", "Move area / select shapes (V)")
        x, y, w, h = MOVED_SELECTION
        # Top right of the selection, clear of every shape.
        press = (x + w - 40, y + 30)
        for run in range(RUNS + 1):
            sign = 1 if run % 2 == 0 else -1
            delta = (sign * MOVE[0], sign * MOVE[1])
            start = press if sign > 0 else (press[0] + MOVE[0], press[1] + MOVE[1])
            before = shown_selection(page)
            frames = drag_recorded(session.desktop, page, start, delta)
            moved = [before[0] + delta[0], before[1] + delta[1], before[2], before[3]]
            dt.wait_until(lambda: shown_selection(page) == moved, 10, f"the selection moved to {moved}")
            time.sleep(0.5)  # the regions settle at their new place
            fps, longest = rate(frames)
            yield {"scene_selection_drag_fps_1920x1080": fps, "scene_selection_drag_longest_frame_1920x1080_ms": longest}


def units(prefix: str) -> dict[str, str]:
    return {f"{prefix}_fps_1920x1080": "fps", f"{prefix}_longest_frame_1920x1080_ms": "ms"}


MEASURES = {
    "blur": (units("scene_blur_draft"), draft_runs("b", "Blur (B)", "scene_blur_draft")),
    "pixelate": (units("scene_pixelate_draft"), draft_runs("x", "Pixelate (X)", "scene_pixelate_draft")),
    "move": (units("scene_selection_drag"), selection_runs),
}


def figures(scratch: Path, only: list[str] | None = None) -> None:
    for name, (names, runs) in MEASURES.items():
        if not only or name in only:
            medians(scratch / name, names, runs)
            sys.stdout.flush()


if __name__ == "__main__":
    import tempfile

    # Any of blur, pixelate and move measures only those.
    figures(Path(tempfile.mkdtemp(prefix="glintra-bench-scene-")), sys.argv[1:])
