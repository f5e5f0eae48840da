"""The known picture on the screen, and a capture made on it: the program, its overlays and toasts
on the screen, and the pointer and keys a user works them with. The fixtures that put the picture on
the screen and start a capture are in conftest.py."""

from __future__ import annotations

import re
import struct
import subprocess
from pathlib import Path

import capture_helpers as ch
import desktop as dt

SAVED_NAME = re.compile(r"Glintra \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.png")


def known_pixel(x: int, y: int) -> tuple[int, int, int]:
    """Every pixel of the picture differs from every other one, so a region shifted by even one
    pixel, or scaled, does not compare equal."""
    return x % 256, y % 256, (x // 256) * 16 + (y // 256) * 2 + 1


def known_region(left: int, top: int, width: int, height: int) -> bytes:
    return b"".join(bytes(known_pixel(x, y)) for y in range(top, top + height) for x in range(left, left + width))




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
        return [window for window, geometry in self.windows() if geometry[2:] == ch.TOAST_SIZE]

    def toast_geometries(self) -> list[tuple[int, int, int, int]]:
        return [geometry for _, geometry in self.windows() if geometry[2:] == ch.TOAST_SIZE]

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
                dt.wait_until(lambda: ch.CAPTURE_RAN.search(self.new_output())
                              or ch.count_in(self.new_output(), ch.DROPPED) > dropped, 10, "a capture")
            except AssertionError:
                continue
            if ch.CAPTURE_RAN.search(self.new_output()):
                break
        else:
            raise AssertionError(f"no press of the area hotkey started a capture\nstdout:\n{self.program.stdout}")
        try:
            ready = dt.wait_until(lambda: ch.PAGE_READY.search(self.new_output()), 20, "the overlay page's frame")
        except AssertionError as error:
            raise AssertionError(f"{error}\nstdout:\n{self.program.stdout}\nstderr:\n{self.program.stderr[-4000:]}") from None
        # The page loads while its window is still hidden, so only the image size is known by then.
        assert ready.group("image_width", "image_height") == (str(self.screen.width), str(self.screen.height))
        dt.wait_until(lambda: ch.OVERLAY_SHOWN.search(self.new_output()), 10, "overlay-0 to be shown")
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

    def point(self, x: int, y: int) -> None:
        # A pointer already on the spot never arrives there again, which --sync would wait for.
        self.screen.tool("xdotool", "mousemove", "--sync", str(x + 3), str(y + 3), "mousemove", "--sync", str(x), str(y))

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


def files_in(folder: Path) -> list[Path]:
    return sorted(folder.iterdir()) if folder.exists() else []


# A selection whose chrome stands in the layout's first case on a 1920 x 1080 view: the palette
# right of it at (1010, 300), the action bar below it at (834, 710).
SELECTION = ((400, 300), (1000, 700))
PALETTE = (1010, 300, 32, 419)


def click(capture: Capture, x: int, y: int) -> None:
    # Arrive from elsewhere so that the --sync move has somewhere to go.
    capture.screen.tool(
        "xdotool",
        "mousemove", "--sync", str(x - 20), str(y - 20),
        "mousemove", "--sync", str(x), str(y),
        "click", "1",
    )  # fmt: skip


def dimmed(x: int, y: int) -> tuple[int, int, int]:
    """The known picture under the overlay's dim (black at 35 %)."""
    return tuple(round(value * 0.65) for value in known_pixel(x, y))


def near(a: tuple[int, ...], b: tuple[int, ...], tolerance: int = 3) -> bool:
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def open_with_selection(capture: Capture) -> None:
    capture.open_area_overlay()
    capture.select(*SELECTION)
    left, top, width, height = PALETTE

    def palette_shown() -> bool:
        # The glass palette covers the dim right of the selection; further right, beyond its
        # shadow, the dim shows.
        inside = (left + 3, top + height // 2)
        outside = (left + width + 70, top + height // 2)
        return not near(capture.pixel(*inside), dimmed(*inside)) and near(capture.pixel(*outside), dimmed(*outside))

    dt.wait_until(palette_shown, 10, "the tool palette beside the selection")
