"""A capture from the area hotkey to the clipboard or a file: the real program on a screen that
shows a known picture, driven with the real pointer and keyboard."""

from __future__ import annotations

import re
import struct
import subprocess
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt

START_RECORD = re.compile(r"\[INFO\]\[glintra_lib\] Glintra starting, session=")
PAGE_READY = re.compile(r"\] overlay overlay-0: view=(\d+)x(\d+) logical=\S+ image=(\d+)x(\d+) scale=\S+ load_ms=\d+")
CAPTURE_RAN = re.compile(r"\]\[glintra_lib::capture\] capture_ms=\d+ monitors=1")
OVERLAY_SHOWN = re.compile(r"\] overlay shown: overlay-0 ")
SAVED_NAME = re.compile(r"Glintra \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.png")
TOAST_SIZE = (340, 52)


def known_pixel(x: int, y: int) -> tuple[int, int, int]:
    """Every pixel of the picture differs from every other one, so a region shifted by even one
    pixel, or scaled, does not compare equal."""
    return x % 256, y % 256, (x // 256) * 16 + (y // 256) * 2 + 1


def known_region(left: int, top: int, width: int, height: int) -> bytes:
    return b"".join(bytes(known_pixel(x, y)) for y in range(top, top + height) for x in range(left, left + width))


@pytest.fixture(scope="module")
def picture(tmp_path_factory) -> Path:
    path = tmp_path_factory.mktemp("picture") / "known.ppm"
    width, height = 1920, 1080
    path.write_bytes(f"P6 {width} {height} 255\n".encode() + known_region(0, 0, width, height))
    return path


@pytest.fixture
def screen(desktop: dt.Desktop, picture: Path) -> dt.Desktop:
    """The desktop with the known picture as its root window's background."""
    # display sets the background and ends with status 1 all the same: look at the screen instead.
    desktop.tool("display", "-window", "root", str(picture), check=False, timeout=60)
    shown = desktop.tool("import", "-window", "root", "-crop", "4x2+250+260", "-depth", "8", "rgb:-").stdout
    assert shown == known_region(250, 260, 4, 2), "the known picture is not on the screen"
    return desktop


def png_size(data: bytes) -> tuple[int, int]:
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def png_rgb(data: bytes) -> bytes:
    """The pixels of a PNG as 8-bit RGB rows, decoded by ImageMagick."""
    done = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=data, capture_output=True, check=True)
    return done.stdout


def mismatch(actual: bytes, expected: bytes, width: int) -> str:
    if len(actual) != len(expected):
        return f"{len(actual)} bytes, expected {len(expected)}"
    for i in range(0, len(expected), 3):
        if actual[i : i + 3] != expected[i : i + 3]:
            pixel = i // 3
            return f"pixel ({pixel % width}, {pixel // width}) is {tuple(actual[i:i+3])}, expected {tuple(expected[i:i+3])}"
    return ""


class Capture:
    """The program and the screen it runs on, with what a user does with them."""

    def __init__(self, screen: dt.Desktop, program: dt.Program):
        self.screen = screen
        self.program = program
        self.records_seen = 0

    def windows(self) -> list[tuple[int, tuple[int, int, int, int]]]:
        found = []
        for window in self.screen.visible_windows(self.program.pids()):
            try:
                found.append((window, self.screen.window_geometry(window)))
            except subprocess.CalledProcessError:
                pass  # closed between the search and the query
        return found

    def overlays(self) -> list[int]:
        full = (0, 0, self.screen.width, self.screen.height)
        return [window for window, geometry in self.windows() if geometry == full]

    def toasts(self) -> list[int]:
        return [window for window, geometry in self.windows() if geometry[2:] == TOAST_SIZE]

    def toast_geometries(self) -> list[tuple[int, int, int, int]]:
        return [geometry for _, geometry in self.windows() if geometry[2:] == TOAST_SIZE]

    def new_output(self) -> str:
        return self.program.stdout[self.records_seen :]

    def open_area_overlay(self) -> int:
        """Presses the area hotkey and waits until the overlay's page has its frame and the window
        shows it; gives the overlay's window."""
        self.records_seen = len(self.program.stdout)
        # The start-up registers the hotkeys: a press before it is over goes nowhere.
        ch.wait_started_up(self.program)
        # A press while the capture before is still finishing is dropped, and said so: press again
        # then, and after a while without an answer too.
        for _ in range(5):
            dropped = ch.count_in(self.new_output(), ch.DROPPED)
            self.screen.key("ctrl+shift+2")
            try:
                dt.wait_until(lambda: CAPTURE_RAN.search(self.new_output())
                              or ch.count_in(self.new_output(), ch.DROPPED) > dropped, 10, "a capture")
            except AssertionError:
                continue
            if CAPTURE_RAN.search(self.new_output()):
                break
        else:
            raise AssertionError(f"no press of the area hotkey started a capture\nstdout:\n{self.program.stdout}")
        ready = dt.wait_until(lambda: PAGE_READY.search(self.new_output()), 20, "the overlay page's frame")
        # The page loads while its window is still hidden, so only the image size is known by then.
        assert ready.group(3, 4) == (str(self.screen.width), str(self.screen.height))
        dt.wait_until(lambda: OVERLAY_SHOWN.search(self.new_output()), 10, "overlay-0 to be shown")
        overlay = dt.wait_until(self.overlays, 10, "overlay-0 on the screen")[0]
        # The program shows the window on time even when its page is late; the page takes the pointer
        # once it has drawn its frame, under the dim: a drag before then would go nowhere.
        dt.wait_until(self.frame_dimmed, 20, "the frozen screen under the dim")
        return overlay

    def frame_dimmed(self) -> bool:
        """Whether the overlay shows the known picture under its dim (black at 35 %) away from
        everything else it draws."""
        spots = [(30, self.screen.height // 2), (self.screen.width - 30, self.screen.height // 2)]
        return all(
            all(abs(seen - round(value * 0.65)) <= 2 for seen, value in zip(self.pixel(x, y), known_pixel(x, y)))
            for x, y in spots
        )

    def wait_focused(self, overlay: int) -> None:
        def focused() -> bool:
            done = self.screen.tool("xdotool", "getwindowfocus", check=False)
            return done.stdout.strip() == str(overlay).encode()

        dt.wait_until(focused, 10, "the overlay to take the keyboard focus")

    def pointer(self) -> tuple[int, int]:
        text = self.screen.tool("xdotool", "getmouselocation").stdout.decode()
        return int(re.search(r"x:(\d+)", text).group(1)), int(re.search(r"y:(\d+)", text).group(1))

    def drag(self, start: tuple[int, int], end: tuple[int, int]) -> None:
        # A move with --sync waits for the pointer to arrive, which it never does when it is there
        # already: come from a few pixels away, so that every move below really moves it.
        near = (start[0] + 7, start[1] + 7) if self.pointer() != (start[0] + 7, start[1] + 7) else (start[0] + 9, start[1])
        middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
        self.screen.tool(
            "xdotool",
            "mousemove", "--sync", str(near[0]), str(near[1]),
            "mousemove", "--sync", str(start[0]), str(start[1]),
            "mousedown", "1",
            "mousemove", "--sync", str(middle[0]), str(middle[1]),
            "mousemove", "--sync", str(end[0]), str(end[1]),
            "mouseup", "1",
        )  # fmt: skip

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        return tuple(self.screen.tool("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-").stdout)

    def selection_shown(self, left: int, top: int, right: int, bottom: int) -> bool:
        """Whether the overlay shows this selection: the frame clear just inside its left edge,
        dimmed just outside it. The left edge, away from the handles and the size label, because the
        panels beside the selection cast shadows over its right and its top or bottom edge."""
        heights = (top + (bottom - top) // 4, top + (bottom - top) * 4 // 5)
        inside = [(left + 2, y) for y in heights]
        outside = [(left - 5, y) for y in heights]
        return all(self.pixel(x, y) == known_pixel(x, y) for x, y in inside) and all(
            self.pixel(x, y) != known_pixel(x, y) for x, y in outside
        )

    def select(self, start: tuple[int, int], end: tuple[int, int]) -> None:
        """Drags a selection and waits until the page shows it. The web view hands key presses to
        the page on a path of their own, so a key pressed right after the drag could overtake it."""
        self.drag(start, end)
        box = (min(start[0], end[0]), min(start[1], end[1]), max(start[0], end[0]), max(start[1], end[1]))
        try:
            dt.wait_until(lambda: self.selection_shown(*box), 10, f"the selection {box} on the screen")
        except AssertionError as error:
            left, top, _, bottom = box
            probes = [(x, top + (bottom - top) * share // 20) for x in (left + 2, left - 5) for share in (5, 16)]
            seen = ", ".join(f"{point} is {self.pixel(*point)} over {known_pixel(*point)}" for point in probes)
            raise AssertionError(f"{error}: {seen}\nstdout:\n{self.new_output()}") from None
        # A press in a window focuses it, so the keys that follow reach the page.
        self.wait_focused(self.overlays()[0])

    def wait_overlays_gone(self) -> None:
        dt.wait_until(lambda: not self.overlays(), 10, "the overlays to close")


@pytest.fixture
def capture(screen: dt.Desktop, launch) -> Capture:
    program = launch()
    program.wait_for_stdout(START_RECORD)
    return Capture(screen, program)


def files_in(folder: Path) -> list[Path]:
    return sorted(folder.iterdir()) if folder.exists() else []


REGION = (100, 100, 300, 200)


def test_enter_copies_the_dragged_region_and_keeps_a_copy_in_the_history(capture: Capture, home: dt.Home, tmp_path):
    capture.open_area_overlay()
    capture.select((100, 100), (400, 300))
    capture.screen.screenshot(tmp_path / "overlay-with-selection.png")
    capture.screen.key("Return")

    capture.wait_overlays_gone()
    # The toast comes last, once the copy and its history file are done, and closes itself soon
    # after: look at it first, and place it from the same look that finds its window.
    x, y, _, _ = dt.wait_until(capture.toast_geometries, 20, "the toast")[0]
    assert (x, y) == ((capture.screen.width - TOAST_SIZE[0]) // 2, 48)

    expected = known_region(*REGION)
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (300, 200)
    assert mismatch(png_rgb(clip), expected, 300) == ""

    history = home.app_data / "history"
    saved = ch.written_images(history)
    assert [path.suffix for path in saved] == [".png"]
    assert SAVED_NAME.fullmatch(saved[0].name)
    assert mismatch(png_rgb(saved[0].read_bytes()), expected, 300) == ""
    # Nothing went to the save folder.
    assert files_in(home.root / "Pictures" / "Glintra") == []


def test_ctrl_s_saves_into_the_save_folder_under_the_patterns_name(capture: Capture, home: dt.Home):
    capture.open_area_overlay()
    # Dragged from the lower right to the upper left: the same selection.
    capture.select((400, 300), (100, 100))
    capture.screen.key("ctrl+s")

    capture.wait_overlays_gone()
    # The toast closes itself soon after it shows: look for it before the slower checks.
    dt.wait_until(capture.toasts, 20, "the toast")
    folder = home.root / "Pictures" / "Glintra"
    saved = ch.written_images(folder)
    assert len(saved) == 1 and SAVED_NAME.fullmatch(saved[0].name), saved
    data = saved[0].read_bytes()
    assert png_size(data) == (300, 200)
    assert mismatch(png_rgb(data), known_region(*REGION), 300) == ""
    # A save is no copy: no auto-saved copy in the history folder.
    assert files_in(home.app_data / "history") == []


def test_escape_cancels_and_writes_nothing(capture: Capture, home: dt.Home):
    capture.open_area_overlay()
    capture.select((100, 100), (400, 300))
    # The first Escape drops the selection, the second the capture.
    capture.screen.key("Escape")
    # Cleared: the whole frame is dimmed again, and the overlay stays.
    dt.wait_until(lambda: capture.pixel(390, 290) != known_pixel(390, 290), 10, "the selection to go")
    assert capture.overlays()
    capture.screen.key("Escape")
    capture.wait_overlays_gone()

    assert capture.screen.clipboard() is None
    assert files_in(home.root / "Pictures" / "Glintra") == []
    assert files_in(home.app_data / "history") == []
    assert capture.toasts() == []
    # A new capture starts cleanly after a cancelled one.
    capture.open_area_overlay()
    capture.select((1500, 700), (1820, 1060))
    capture.screen.key("Return")
    capture.wait_overlays_gone()
    clip = dt.wait_until(capture.screen.clipboard, 10, "a PNG on the clipboard")
    assert png_size(clip) == (320, 360)
    assert mismatch(png_rgb(clip), known_region(1500, 700, 320, 360), 320) == ""


def test_the_overlay_takes_the_keyboard_focus_so_escape_cancels_at_once(capture: Capture, home: dt.Home):
    overlay = capture.open_area_overlay()
    capture.wait_focused(overlay)
    capture.screen.key("Escape")
    capture.wait_overlays_gone()
    assert capture.screen.clipboard() is None
    assert files_in(home.app_data / "history") == []
