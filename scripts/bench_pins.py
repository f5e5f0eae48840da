"""Figures of pins and of the overlay's chrome, run by scripts/bench (see its figures(scratch)).

pin_window_mapped_ms                     a real click on "Pin to screen" until the pin's window is mapped
pin_image_painted_ms                     the same click until the pin's page first paints its image
                                         (its first contentful paint: the image is all it shows)
pin_shown_ms                             the later of the two: the pin is on screen with its image
overlay_drag_fps_1920x1080               animation frames per second in the overlay page while xdotool
                                         drags the selection across the screen (the chrome hidden)
overlay_drag_longest_frame_1920x1080_ms  the longest time between two of those frames
overlay_chrome_back_1920x1080_ms         the release until the first frame with the chrome back
overlay_chrome_shown_fps_1920x1080       frames per second in the second after the release, while the
                                         chrome comes back in
overlay_chrome_shown_longest_frame_1920x1080_ms  the longest frame of that second

Times of a click are taken from the moment xdotool is asked to click, against the page's own clock
(performance.timeOrigin is the wall clock of the same machine). Frames are counted in the page with
requestAnimationFrame. Each figure is the median of RUNS, after one that is not counted.
"""

from __future__ import annotations

import statistics
import sys
import time
from pathlib import Path
from typing import Callable, Iterator

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "scripts"))

import desktop as dt  # noqa: E402
from bench_finish import Session  # noqa: E402
from overlay_pages import page_with_label, shown_selection  # noqa: E402
from page_devtools import Page  # noqa: E402
from overlay_pages import labelled_page  # noqa: E402
from pin_helpers import PIN_BUTTON, PIN_TITLE  # noqa: E402

RUNS = 5
WIDTH, HEIGHT = 1920, 1080


def median_or_na(name: str, unit: str, values: list[float], why: str) -> None:
    if len(values) == RUNS:
        print(f"{name}={statistics.median(values):.1f} {unit}")
    else:
        print(f"{name}=n/a {unit}  # TODO: {why} ({len(values)} of {RUNS} runs measured)")


def point(desktop: dt.Desktop, x: int, y: int) -> None:
    # A pointer already on the spot never arrives there again, which --sync would wait for.
    desktop.tool("xdotool", "mousemove", "--sync", str(x + 5), str(y + 5), "mousemove", "--sync", str(x), str(y))


def select(desktop: dt.Desktop, page: Page, region: tuple[int, int, int, int]) -> None:
    """Drags a new selection with the pointer and waits until the overlay shows it."""
    x, y, w, h = region
    point(desktop, x, y)
    desktop.tool(
        "xdotool",
        "mousedown", "1",
        "mousemove", "--sync", str(x + w // 2), str(y + h // 2),
        "mousemove", "--sync", str(x + w), str(y + h),
        "mouseup", "1",
    )  # fmt: skip
    dt.wait_until(lambda: shown_selection(page) == [x, y, w, h], 10, f"the selection {region}")


# ---------------------------------------------------------------- from "Pin to screen" to the pin


# Waits in the pin's page for its image to be painted; gives the wall-clock time (ms) of that paint.
# The image is the page's only content, so its first contentful paint is the image on screen (the
# scheme's fetch leaves no resource timing to go by).
PIN_IMAGE_PAINTED = """new Promise((resolve) => {
    const wait = () => {
        const paint = performance.getEntriesByName("first-contentful-paint")[0];
        if (document.querySelector("canvas") && paint) resolve(performance.timeOrigin + paint.startTime);
        else setTimeout(wait, 5);
    };
    wait();
})"""


def pin_windows(desktop: dt.Desktop) -> set[int]:
    return set(desktop.search_windows("--onlyvisible", "--name", f"^{PIN_TITLE}$"))


def pin_once(session: Session) -> tuple[float, float]:
    """One capture pinned with the pointer; gives the milliseconds until the window was mapped and
    until its page painted the image. The pin is closed again."""
    desktop = session.desktop
    session.capture()
    overlay = session.overlay()
    page = page_with_label(session.inspector, "overlay-0")
    try:
        select(desktop, page, (100, 100, 300, 200))
        button = dt.wait_until(lambda: page.evaluate(PIN_BUTTON), 10, "the overlay's pin button")
    finally:
        page.close()
    point(desktop, *button)
    before = pin_windows(desktop)
    clicked_wall, clicked = time.time(), time.monotonic()
    desktop.tool("xdotool", "click", "1")
    window = dt.wait_until(lambda: pin_windows(desktop) - before, 20, "the pin window", interval=0.002).pop()
    mapped = time.monotonic() - clicked
    session.wait_closed(overlay)
    _, pin = labelled_page(session.inspector, lambda label: label.startswith("pin-"), "the pin's page")
    try:
        painted_ms = pin.evaluate(PIN_IMAGE_PAINTED, timeout=20) - clicked_wall * 1000
        # Closed after the answer: the page goes with its window.
        pin.evaluate('(setTimeout(() => window.__SHELL__.invoke("close_pin", {}), 300), true)')
    finally:
        pin.close()
    dt.wait_until(lambda: window not in pin_windows(desktop), 10, "the pin to close")
    return mapped * 1000, painted_ms


def pin_runs(session: Session) -> Iterator[dict[str, float]]:
    for _ in range(RUNS + 1):
        mapped, painted = pin_once(session)
        yield {"pin_window_mapped_ms": mapped, "pin_image_painted_ms": painted, "pin_shown_ms": max(mapped, painted)}


# ---------------------------------------------------------------- the overlay's frames during a drag


# Counts the page's animation frames with whether the chrome was in the page at each, and the
# pointer's presses and releases on the page's clock.
RECORD_FRAMES = """(() => {
    const record = (window.__benchFrames = { frames: [], downs: [], ups: [], stop: false });
    addEventListener("pointerdown", () => record.downs.push(performance.now()), true);
    addEventListener("pointerup", () => record.ups.push(performance.now()), true);
    const tick = (at) => {
        record.frames.push([at, document.querySelector('[data-testid="tool-palette"]') !== null]);
        if (!record.stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return true;
})()"""

TAKE_FRAMES = """(() => {
    const record = window.__benchFrames;
    record.stop = true;
    return { frames: record.frames, downs: record.downs, ups: record.ups };
})()"""

STEPS = 60  # pointer moves of one drag, 16 ms apart: about a second of dragging


def rate(frames: list[float]) -> tuple[float, float]:
    """Frames per second and the longest gap in ms of a run of frame times."""
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    return (len(gaps) * 1000 / (frames[-1] - frames[0]), max(gaps))


def recorded_drag(desktop: dt.Desktop, page: Page, start: tuple[int, int], delta: tuple[int, int]) -> None:
    """Presses at start and moves by delta in STEPS moves 16 ms apart, while the page records its
    frames (RECORD_FRAMES; TAKE_FRAMES ends the record)."""
    point(desktop, *start)
    page.evaluate(RECORD_FRAMES)
    moves: list[str] = []
    for step in range(1, STEPS + 1):
        x = start[0] + delta[0] * step // STEPS
        y = start[1] + delta[1] * step // STEPS
        moves += ["mousemove", str(x), str(y), "sleep", "0.016"]
    desktop.tool("xdotool", "mousedown", "1", *moves, "mouseup", "1", timeout=60)


def press_and_release(record: dict) -> tuple[float, float]:
    """The page-clock times of a record's one press and one release."""
    if len(record["downs"]) != 1 or len(record["ups"]) != 1:
        raise AssertionError(f"{len(record['downs'])} presses and {len(record['ups'])} releases for one drag")
    return record["downs"][0], record["ups"][0]


def drag_once(desktop: dt.Desktop, page: Page, start: tuple[int, int], delta: tuple[int, int]) -> dict[str, float]:
    """Moves the shown selection by delta with the pointer, pressing at start; gives the frame figures."""
    before = shown_selection(page)
    recorded_drag(desktop, page, start, delta)
    moved = [before[0] + delta[0], before[1] + delta[1], before[2], before[3]]
    dt.wait_until(lambda: shown_selection(page) == moved, 10, f"the selection moved to {moved}")
    time.sleep(1.2)  # the second after the release, and a little more
    record = page.evaluate(TAKE_FRAMES)
    down, up = press_and_release(record)
    dragging = [(at, chrome) for at, chrome in record["frames"] if down < at < up]
    # The chrome goes with the first frame after the press that React has rendered; a frame later
    # in the drag that still has it means the figure is not about a drag without the chrome.
    if any(chrome for at, chrome in dragging if at > down + 100):
        raise AssertionError("the chrome stayed on screen during the drag")
    after = [(at, chrome) for at, chrome in record["frames"] if up < at <= up + 1000]
    back = next((at for at, chrome in after if chrome), None)
    if back is None:
        raise AssertionError("the chrome did not come back within a second of the release")
    drag_fps, drag_longest = rate([at for at, _ in dragging])
    shown_fps, shown_longest = rate([at for at, _ in after])
    return {
        "overlay_drag_fps_1920x1080": drag_fps,
        "overlay_drag_longest_frame_1920x1080_ms": drag_longest,
        "overlay_chrome_back_1920x1080_ms": back - up,
        "overlay_chrome_shown_fps_1920x1080": shown_fps,
        "overlay_chrome_shown_longest_frame_1920x1080_ms": shown_longest,
    }


def drag_runs(session: Session) -> Iterator[dict[str, float]]:
    session.capture()
    overlay = session.overlay()
    page = page_with_label(session.inspector, "overlay-0")
    try:
        select(session.desktop, page, (400, 300, 600, 400))
        dt.wait_until(lambda: page.evaluate(PIN_BUTTON), 10, "the chrome beside the selection")
        # Back and forth: the selection ends each drag where the next one starts.
        for run in range(RUNS + 1):
            delta = (360, 180) if run % 2 == 0 else (-360, -180)
            start = (700, 500) if run % 2 == 0 else (1060, 680)
            yield drag_once(session.desktop, page, start, delta)
    finally:
        page.close()
    session.wait_focused(overlay)
    session.desktop.key("Escape")
    session.wait_closed(overlay)


def medians(scratch: Path, units: dict[str, str], runs: Callable[[Session], Iterator[dict[str, float]]]) -> None:
    """Prints the median of each figure over the runs that one program on a desktop of its own
    gives, the first run left out: it starts the program's web processes and warms their caches."""
    measured: dict[str, list[float]] = {name: [] for name in units}
    why = "the runs did not complete"
    desktop = dt.start_desktop(WIDTH, HEIGHT)
    session = None
    try:
        session = Session(desktop, scratch)
        for run, figures in enumerate(runs(session)):
            if run > 0:
                for name in units:
                    measured[name].append(figures[name])
    except AssertionError as failure:
        why = str(failure).splitlines()[0]
    finally:
        if session:
            session.stop()
        desktop.stop()
    for name, unit in units.items():
        median_or_na(name, unit, measured[name], why)


PIN_UNITS = {"pin_window_mapped_ms": "ms", "pin_image_painted_ms": "ms", "pin_shown_ms": "ms"}
DRAG_UNITS = {
    "overlay_drag_fps_1920x1080": "fps",
    "overlay_drag_longest_frame_1920x1080_ms": "ms",
    "overlay_chrome_back_1920x1080_ms": "ms",
    "overlay_chrome_shown_fps_1920x1080": "fps",
    "overlay_chrome_shown_longest_frame_1920x1080_ms": "ms",
}


def figures(scratch: Path) -> None:
    medians(scratch / "pins", PIN_UNITS, pin_runs)
    sys.stdout.flush()
    medians(scratch / "drag", DRAG_UNITS, drag_runs)
    sys.stdout.flush()


if __name__ == "__main__":
    import tempfile

    figures(Path(tempfile.mkdtemp(prefix="glintra-bench-pins-")))
