"""Captures on a desktop of two monitors of different sizes side by side: one overlay exactly on each
monitor, shown in time even when their pages hang, a second request dropped while they show, the
full-screen capture of the monitor under the pointer, and each monitor's frame served to the page."""

from __future__ import annotations

import hashlib
import json
import os
import random
import re
import signal
import subprocess
import time
from pathlib import Path
from typing import Iterable

import pytest

import desktop as dt
from page_inspector import Inspector, Page, free_port, inspector_env

# The monitors as x, y, width, height: the second one lower, so the desktop has a corner that no
# monitor covers (below the second monitor).
MONITORS = ((0, 0, 1920, 1080), (1920, 0, 1280, 1024))
SCREEN = (3200, 1080)
FALLBACK_DELAY = 1.5
# What a loaded machine may add to a deadline of the program's own.
SLACK = 0.6


def record(level: str, target: str, message: str) -> re.Pattern:
    return re.compile(rf"^\[[^\]]+\]\[[^\]]+\]\[{level}\]\[{re.escape(target)}\] {message}$", re.M)


START = record("INFO", "glintra_lib", r"Glintra starting, session=.*")
CAPTURED = record("INFO", "glintra_lib::capture", r"capture_ms=\d+ monitors=(\d+)")
PLACED = record("INFO", "glintra_lib::overlay", r"overlay (overlay-\d+): monitor=\((-?\d+),(-?\d+) (\d+)x(\d+)\) .*")
OVERLAYS_BUILT = record("INFO", "glintra_lib::overlay", r"overlay_ms=\d+")
SHOWN = record("INFO", "glintra_lib::overlay", r"overlay shown: (overlay-\d+) .*")
NOT_READY = record("WARN", "glintra_lib::overlay", r"(overlay-\d+) not ready after 1\.5s, showing anyway")
DROPPED = record("INFO", "glintra_lib", re.escape("capture already in progress, ignoring hotkey"))
STALE = record("WARN", "glintra_lib", re.escape("resetting stale capture state"))
FAILED = re.compile(r"\]\[ERROR\]\[glintra_lib\] capture failed: .*$", re.M)


# ---------------------------------------------------------------- the desktop


@pytest.fixture(scope="module")
def desktop() -> Iterable[dt.Desktop]:
    """Two monitors: 1920 x 1080 (primary) and 1280 x 1024 to its right."""
    screen = dt.start_desktop(monitors=2)
    try:
        x, y, width, height = MONITORS[1]
        screen.tool("xrandr", "--addmode", "DUMMY1", f"{width}x{height}", check=False)
        screen.tool("xrandr", "--output", "DUMMY1", "--mode", f"{width}x{height}", "--pos", f"{x}x{y}")
        listed = screen.tool("xrandr", "--listmonitors").stdout.decode()
        found = [tuple(int(v) for v in m) for m in re.findall(r"(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", listed)]
        assert sorted((mx, my, mw, mh) for mw, mh, mx, my in found) == sorted(MONITORS), listed
        screen.monitors = list(MONITORS)
        screen.width, screen.height = SCREEN
        yield screen
    finally:
        screen.stop()


def screen_rgba(desktop: dt.Desktop) -> bytes:
    return desktop.tool("import", "-window", "root", "-depth", "8", "rgba:-").stdout


def crop(rgba: bytes, rect: tuple[int, int, int, int]) -> bytes:
    x, y, width, height = rect
    stride = SCREEN[0] * 4
    return b"".join(rgba[row * stride + x * 4 : row * stride + (x + width) * 4] for row in range(y, y + height))


@pytest.fixture(scope="module")
def screen(desktop: dt.Desktop, tmp_path_factory) -> bytes:
    """Random pixels over the whole screen, as import reads them back: any shift between monitors,
    swapped monitors or lost rows show."""
    width, height = SCREEN
    picture = tmp_path_factory.mktemp("picture") / "noise.ppm"
    picture.write_bytes(f"P6 {width} {height} 255\n".encode() + random.Random(1602).randbytes(width * height * 3))
    # display sets the background and ends with status 1 all the same: look at the screen instead.
    desktop.tool("display", "-window", "root", str(picture), check=False, timeout=60)
    rgb = picture.read_bytes().split(b"\n", 1)[1]
    expected = bytearray(b"\xff" * (width * height * 4))
    for channel in range(3):
        expected[channel::4] = rgb[channel::3]
    dt.wait_until(lambda: screen_rgba(desktop) == expected, 20, "the noise on the screen")
    return bytes(expected)


# ---------------------------------------------------------------- the program


class Glintra:
    """A running program, the inspector of its pages, and the requests a user sends it."""

    def __init__(self, launch, session_bus: dt.SessionBus, desktop: dt.Desktop, *args: str):
        self.port = free_port()
        self.launch = launch
        self.desktop = desktop
        self.program = launch(*args, env=inspector_env(self.port))
        self.program.wait_for_stdout(START)
        self.inspector = Inspector(self.port)
        dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == self.program.pid, 15,
                      "the single-instance name")

    def count(self, pattern: re.Pattern) -> int:
        return len(pattern.findall(self.program.stdout))

    def wait_count(self, pattern: re.Pattern, wanted: int, timeout: float = 20.0) -> None:
        dt.wait_until(lambda: self.count(pattern) >= wanted or self._ended(), timeout, f"{wanted} × {pattern.pattern}")

    def _ended(self) -> bool:
        if not self.program.running():
            raise AssertionError(f"the program ended:\n{self.program.stdout}\n{self.program.stderr}")
        return False

    def request(self, *args: str) -> None:
        """A second launch: it hands its arguments over and ends at once."""
        second = self.launch(*args, unset=("WEBKIT_INSPECTOR_HTTP_SERVER",))
        assert second.wait_exit(timeout=15) == 0, second.stderr

    def arrival(self, pattern: re.Pattern, index: int = 0) -> float:
        """Seconds from the spawn until the index-th record of pattern arrived."""
        return self.program.seconds_until_stdout(list(pattern.finditer(self.program.stdout))[index])

    def windows(self) -> dict[int, tuple[int, int, int, int]]:
        found = {}
        # Only the main process owns windows; its web processes draw into them.
        for window in self.desktop.visible_windows([self.program.pid]):
            try:
                found[window] = self.desktop.window_geometry(window)
            except (subprocess.CalledProcessError, AttributeError):
                pass  # went away between the search and the query
        return found

    def overlays(self) -> dict[tuple[int, int, int, int], int]:
        """The mapped windows that cover a whole monitor, by their geometry; none when two share one."""
        found = [(geometry, window) for window, geometry in self.windows().items() if geometry in MONITORS]
        by_geometry = dict(found)
        return by_geometry if len(by_geometry) == len(found) else {}

    def page(self, label: str, timeout: float = 20.0) -> Page:
        """The page of the window with this label."""

        def probe() -> Page | None:
            for target in self.inspector.targets():
                try:
                    page = Page(self.inspector.address, target, timeout=5)
                except Exception:  # noqa: BLE001 - closed meanwhile
                    continue
                try:
                    if page.evaluate("window.__SHELL__ && window.__SHELL__.label", timeout=5) == label:
                        return page
                except Exception:  # noqa: BLE001 - still loading, or closed meanwhile
                    pass
                page.close()
            return None

        return dt.wait_until(probe, timeout, f"the page of {label}", interval=0.2)


@pytest.fixture
def glintra(launch, session_bus, desktop, screen) -> Glintra:
    return Glintra(launch, session_bus, desktop)


def web_processes(program: dt.Program) -> list[int]:
    found = []
    for pid in program.pids():
        try:
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                found.append(pid)
        except OSError:
            pass
    return found


def cancel_later(page: Page) -> None:
    """Has an overlay page cancel the capture, the way its Escape key does. The page goes with its
    window, so the call is sent a moment after the inspector's own answer got out."""
    page.evaluate("void setTimeout(() => window.__SHELL__.invoke('cancel_capture', {}), 200)")
    page.close()


def window_state(desktop: dt.Desktop, window: int) -> tuple[set[str], int]:
    """The window manager's state atoms of a window and the workspace it is on."""
    text = desktop.tool("xprop", "-id", str(window), "_NET_WM_STATE", "_NET_WM_DESKTOP").stdout.decode()
    states = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", text)
    workspace = re.search(r"_NET_WM_DESKTOP\(CARDINAL\) = (\d+)", text)
    return (set(states.group(1).split(", ")) if states else set()), int(workspace.group(1)) if workspace else -1


def placements(glintra: Glintra) -> dict[str, tuple[int, int, int, int]]:
    return {m[1]: tuple(int(v) for v in m.group(2, 3, 4, 5)) for m in PLACED.finditer(glintra.program.stdout)}


def wait_mapped_overlays(glintra: Glintra) -> dict[tuple[int, int, int, int], int]:
    """Polls from the moment of a request until an overlay is mapped on each monitor; gives them and
    notes when they were seen (seconds from the spawn)."""
    overlays = dt.wait_until(lambda: (o := glintra.overlays()) and len(o) == len(MONITORS) and o, 15,
                             "an overlay on each monitor", interval=0.02)
    glintra.mapped_at = time.monotonic() - glintra.program.started_at
    return overlays


def assert_overlays_on_their_monitors(glintra: Glintra, overlays: dict, shown_by: float) -> None:
    """overlay-i was placed on monitor i and both were shown and mapped by `shown_by` (seconds from
    the spawn): exactly one overlay per monitor, above everything, on every workspace, out of the
    taskbar."""
    assert placements(glintra) == {f"overlay-{i}": rect for i, rect in enumerate(MONITORS)}
    for index in (-2, -1):
        late = glintra.arrival(SHOWN, index) - shown_by
        assert late <= SLACK, f"an overlay was shown {late:.2f} s late"
    assert glintra.mapped_at <= shown_by + 2 * SLACK, f"overlays mapped {glintra.mapped_at - shown_by:.2f} s late"
    for window in overlays.values():
        assert glintra.desktop.window_title(window) == "Glintra"
        states, workspace = window_state(glintra.desktop, window)
        assert {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= states, states
        assert workspace == 0xFFFFFFFF


# ---------------------------------------------------------------- overlays


def test_area_capture_puts_one_overlay_on_each_monitor_and_drops_requests_while_they_show(glintra: Glintra):
    glintra.request("--capture")
    overlays = wait_mapped_overlays(glintra)
    glintra.wait_count(SHOWN, 2)
    assert [m[1] for m in CAPTURED.finditer(glintra.program.stdout)] == ["2"]
    # Each overlay is shown by its page, or else by the timer 1.5 s after the overlays were built.
    assert_overlays_on_their_monitors(glintra, overlays, glintra.arrival(OVERLAYS_BUILT) + FALLBACK_DELAY)

    # Shown overlays mean a capture in progress: a second launch and the hotkey are both dropped.
    glintra.request("--capture")
    glintra.wait_count(DROPPED, 1)
    glintra.desktop.key("ctrl+shift+2")
    glintra.wait_count(DROPPED, 2)
    time.sleep(0.5)
    assert glintra.count(CAPTURED) == 1
    assert glintra.count(STALE) == 0 and not FAILED.search(glintra.program.stdout)
    assert glintra.overlays() == overlays

    # Once cancelled, the next request captures again and reuses the labels.
    overlay_page = glintra.page("overlay-1")
    cancel_later(overlay_page)
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
    glintra.request("--capture")
    overlays = wait_mapped_overlays(glintra)
    glintra.wait_count(SHOWN, 4)
    assert glintra.count(CAPTURED) == 2
    assert_overlays_on_their_monitors(glintra, overlays, glintra.arrival(OVERLAYS_BUILT, 1) + FALLBACK_DELAY)


def test_overlays_whose_pages_hang_are_shown_by_the_timer_after_one_and_a_half_seconds(glintra: Glintra):
    # The settings window starts the web process that the overlays' pages will share; stopped,
    # it lets no page report ready.
    glintra.request()
    [web] = dt.wait_until(lambda: web_processes(glintra.program), 20, "the settings window's web process")
    glintra.page("settings").close()
    os.kill(web, signal.SIGSTOP)
    try:
        glintra.request("--capture")
        overlays = wait_mapped_overlays(glintra)
        glintra.wait_count(NOT_READY, 2)
        glintra.wait_count(SHOWN, 2)
        built = glintra.arrival(OVERLAYS_BUILT)
        assert sorted(m[1] for m in NOT_READY.finditer(glintra.program.stdout)) == ["overlay-0", "overlay-1"]
        for index in range(2):
            shown_after = glintra.arrival(SHOWN, index) - built
            assert FALLBACK_DELAY - 0.05 <= shown_after <= FALLBACK_DELAY + SLACK, shown_after
        assert_overlays_on_their_monitors(glintra, overlays, built + FALLBACK_DELAY)
        assert web_processes(glintra.program) == [web], "the overlays started a web process of their own"
    finally:
        os.kill(web, signal.SIGCONT)


# ---------------------------------------------------------------- full screen

# Pointer positions and the monitor a full-screen capture then takes: left and top edges inside,
# right and bottom edges outside; a pointer on no monitor gives the primary one.
POINTER_CASES = [
    ((2500, 600), 1),
    ((1920, 1023), 1),
    ((1919, 1079), 0),
    ((2000, 1050), 0),  # below the second monitor, on none
]


def test_full_screen_capture_takes_the_monitor_under_the_pointer(glintra: Glintra, home: dt.Home, screen: bytes):
    for done, (pointer, index) in enumerate(POINTER_CASES, start=1):
        # The toast of the capture before must not end up in this one.
        dt.wait_until(lambda: not glintra.windows(), 15, "the program's windows to go")
        glintra.desktop.tool("xdotool", "mousemove", "--sync", *map(str, pointer))
        glintra.request("--capture", "fullscreen")
        history_file = home.app_data / "history.json"
        entries = dt.wait_until(
            lambda: history_file.exists() and len(json.loads(history_file.read_text())) == done
            and json.loads(history_file.read_text()), 20, f"history entry {done}")
        entry = entries[0]  # the newest comes first
        _, _, width, height = MONITORS[index]
        assert (entry["width"], entry["height"]) == (width, height), (pointer, entry)
        saved = subprocess.run(["convert", entry["path"], "-depth", "8", "rgba:-"], capture_output=True,
                               check=True).stdout
        assert saved == crop(screen, MONITORS[index]), f"pointer {pointer}: the file is not monitor {index}"
        clip = glintra.desktop.tool("xclip", "-selection", "clipboard", "-t", "image/png", "-o").stdout
        pasted = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=clip, capture_output=True,
                                check=True).stdout
        assert pasted == saved, f"pointer {pointer}: the clipboard differs from the file"
    assert glintra.count(CAPTURED) == len(POINTER_CASES)
    assert not FAILED.search(glintra.program.stdout)


# ---------------------------------------------------------------- frames through the gln scheme

# Fetches a scheme path from the page and describes the answer without carrying the bytes back.
FETCH = """
fetch("gln://localhost/{path}").then(async (answer) => {{
    const bytes = await answer.arrayBuffer();
    const digest = await crypto.subtle.digest("SHA-256", bytes);
    return {{
        status: answer.status,
        type: answer.headers.get("content-type"),
        cache: answer.headers.get("cache-control"),
        length: bytes.byteLength,
        sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join(""),
        text: answer.ok ? "" : new TextDecoder().decode(bytes),
    }};
}})
"""


def fetched(page: Page, path: str) -> dict:
    return page.evaluate(FETCH.format(path=path), timeout=30)


def test_each_overlay_frame_is_served_until_the_capture_is_cancelled(glintra: Glintra, screen: bytes):
    glintra.request("--capture")
    glintra.wait_count(SHOWN, 2)
    page = glintra.page("overlay-0")
    info = page.evaluate("window.__SHELL__.invoke('get_frame_info', {})")
    assert (info["imageW"], info["imageH"], info["isPrimary"], info["mode"]) == (1920, 1080, True, "area")

    # Every window may fetch every frame; each is exactly its monitor's pixels.
    for index, rect in enumerate(MONITORS):
        pixels = crop(screen, rect)
        answer = fetched(page, f"frame/overlay-{index}")
        assert answer == {
            "status": 200,
            "type": "application/octet-stream",
            "cache": "no-store",
            "length": rect[2] * rect[3] * 4,
            "sha256": hashlib.sha256(pixels).hexdigest(),
            "text": "",
        }, f"frame/overlay-{index}"
    missing = fetched(page, "frame/overlay-2")
    assert (missing["status"], missing["text"]) == (404, "no frame")

    cancel_later(page)
    page.close()
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")

    # The settings window asks for the same frames once the capture is over.
    glintra.request()
    settings = glintra.page("settings")
    for index in range(len(MONITORS)):
        answer = fetched(settings, f"frame/overlay-{index}")
        assert (answer["status"], answer["text"], answer["type"]) == (404, "no frame", None)
