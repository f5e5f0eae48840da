"""What the capture tests look for in a running Glintra: log records, toasts, overlays, saved
files and history, and the hotkeys it holds on the X server."""

from __future__ import annotations

import json
import re
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

import websocket

import desktop as dt
import x11_helpers as xh
from page_devtools import Inspector, Page, free_port, inspector_env

TOAST_SIZE = (340, 52)
TOAST_LABEL = re.compile(r"toast-[0-9a-f]{32}")
TOAST_TOP = 48  # logical pixels below the primary monitor's top edge
SETTINGS_SIZE = (620, 680)
FULL_SCREEN_TOAST = "Full screen copied and saved"
# A capture whose action failed after the image reached the clipboard; the log keeps the reason.
KEPT_ON_CLIPBOARD = "Capture failed (image on clipboard)"
FALLBACK_TOAST = "PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)"

# The default hotkeys as xdotool presses them and as the X server knows them.
AREA_KEY = ("ctrl+shift+2", "2", xh.CONTROL_SHIFT)
FULLSCREEN_KEY = ("ctrl+shift+1", "1", xh.CONTROL_SHIFT)
WINDOW_KEY = ("ctrl+shift+7", "7", xh.CONTROL_SHIFT)
DEFAULT_KEYS = (AREA_KEY, FULLSCREEN_KEY, WINDOW_KEY)


class Glintra:
    """A running program, the inspector of its pages, and the requests a user sends it. What it does
    not have itself it takes from the program (stdout, pid, wait_for_stdout, ...)."""

    def __init__(self, program: dt.Program, inspector: Inspector, launch=None, desktop: dt.Desktop | None = None):
        self.program = program
        self.inspector = inspector
        self.launch = launch
        self.desktop = desktop

    def __getattr__(self, name: str):
        return getattr(self.program, name)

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
        monitors = [tuple(monitor) for monitor in self.desktop.monitors]
        found = [(geometry, window) for window, geometry in self.windows().items() if geometry in monitors]
        by_geometry = dict(found)
        return by_geometry if len(by_geometry) == len(found) else {}

    def page(self, label: str | re.Pattern, timeout: float = 20.0) -> Page:
        """The page of the window with this label (or a label that matches the pattern). When none
        turns up, the failure says what each page answered last, and the program's log."""
        matches = label.fullmatch if isinstance(label, re.Pattern) else label.__eq__
        seen: dict[str, str] = {}

        def probe() -> Page | None:
            for target in self.inspector.targets():
                started = time.monotonic()
                try:
                    page = Page(self.inspector.address, target, timeout=5)
                except Exception as error:  # noqa: BLE001 - closed meanwhile
                    seen[target.socket_path] = f"{target.url}: no connection ({error!r})"
                    continue
                try:
                    found = page.evaluate("window.__SHELL__ ? window.__SHELL__.label : ''", timeout=5)
                    seen[target.socket_path] = f"{target.url}: label {found!r} in {time.monotonic() - started:.1f} s"
                    if matches(found):
                        return page
                except Exception as error:  # noqa: BLE001 - still loading, or closed meanwhile
                    seen[target.socket_path] = f"{target.url}: {error!r} after {time.monotonic() - started:.1f} s"
                page.close()
            return None

        try:
            return dt.wait_until(probe, timeout, f"the page of {label}", interval=0.2)
        except AssertionError as error:
            pages = "\n".join(seen.values()) or "no page"
            raise AssertionError(f"{error}\npages:\n{pages}\nstdout:\n{self.stdout}") from None


# ---------------------------------------------------------------- log records


def record(level: str, target: str, message: str, whole_line: bool = False) -> re.Pattern:
    """A log line of the level and target whose whole message matches the regular expression; with
    whole_line, only once its line has ended, so that a record still being written gives no cut
    message."""
    return re.compile(
        rf"^\[(?P<date>\d{{4}}-\d{{2}}-\d{{2}})\]\[(?P<time>\d{{2}}:\d{{2}}:\d{{2}})\]"
        rf"\[{level}\]\[{re.escape(target)}\] "
        rf"(?P<message>{message})" + (r"\n" if whole_line else "$"),
        re.M,
    )


START = record("INFO", "glintra_lib", r"Glintra starting, session=(?P<session>.*)", whole_line=True)
CAPTURED = record("INFO", "glintra_lib::capture", r"capture_ms=\d+ monitors=(?P<monitors>\d+)")
# One monitor's capture.
CAPTURE_RAN = record("INFO", "glintra_lib::capture", r"capture_ms=\d+ monitors=1")
OVERLAY_SHOWN = record("INFO", "glintra_lib::overlay", r"overlay shown: overlay-0 .*")
SHOWN = record("INFO", "glintra_lib::overlay", r"overlay shown: (?P<label>overlay-\d+) .*")
# Another client held the keyboard for as long as the overlay waited for it.
KEYBOARD_TAKEN = record("WARN", "glintra_lib::overlay",
                        re.escape("overlay-0: another program holds the keyboard; keys do not reach the overlay"))
KEYBOARD_TAKEN_TOAST = "Keyboard taken; the mouse still works"
PLACED = record(
    "INFO",
    "glintra_lib::overlay",
    r"overlay (?P<label>overlay-\d+): monitor=\((?P<x>-?\d+),(?P<y>-?\d+) (?P<width>\d+)x(?P<height>\d+)\) .*",
)
OVERLAYS_BUILT = record("INFO", "glintra_lib::overlay", r"overlay_ms=\d+")
# Overlays built ahead of the next capture (X11), and one of them replaced by the capture because its
# monitor changed meanwhile.
PREPARED = record("INFO", "glintra_lib::overlay", r"(?P<label>overlay-\d+) prepared for the next capture")
REPREPARED = record("INFO", "glintra_lib::overlay",
                    r"prepared (?P<label>overlay-\d+) was placed for another monitor; building it again")
NOT_READY = record("WARN", "glintra_lib::overlay", r"(?P<label>overlay-\d+) not ready after [\d.]+s, showing anyway")


def page_ready(label: str = r"overlay-\d+") -> re.Pattern:
    """The record of an overlay's page once it has its frame: its label, and the sizes of its view and
    of the image it was given. The page names its own source file as the target."""
    return re.compile(
        rf"\] overlay (?P<label>{label}): view=(?P<view_width>\d+)x(?P<view_height>\d+) logical=\S+ "
        r"image=(?P<image_width>\d+)x(?P<image_height>\d+) scale=\S+ load_ms=\d+$",
        re.M,
    )


PAGE_READY = page_ready("overlay-0")
DROPPED = record("INFO", "glintra_lib", re.escape("capture already in progress, ignoring hotkey"))
STALE = record("WARN", "glintra_lib", re.escape("resetting stale capture state"))
REPLACED = record("INFO", "glintra_lib", re.escape("a newer capture request replaces the one still starting"))
CAPTURE_FAILED = record("ERROR", "glintra_lib", r"capture failed: .*")
# Any warning or error of the program's own target.
APP_WARN = record("WARN", "glintra_lib", r".*")
APP_ERROR = record("ERROR", "glintra_lib", r".*")
COLOUR_SCHEME = record("INFO", "shell", r"desktop colour scheme: (?P<scheme>dark|light|no preference)")
# What the program gives back of what it keeps warm: the web process's code pages once the next overlay
# waits.
CODE_PAGES_GIVEN_BACK = record("INFO", "shell", r"idle and warm: \d+ MiB of the web process's code pages unmapped")
ANY_ERROR = re.compile(r"^\[[^\]]+\]\[[^\]]+\]\[ERROR\].*$", re.M)
ANY_WARN = re.compile(r"^\[[^\]]+\]\[[^\]]+\]\[WARN\].*$", re.M)


def count(program: dt.Program, pattern: re.Pattern) -> int:
    return count_in(program.stdout, pattern)


def count_in(text: str, pattern: re.Pattern) -> int:
    return len(pattern.findall(text))


def wait_count(program: dt.Program, pattern: re.Pattern, wanted: int, timeout: float = 20.0) -> None:
    dt.wait_until(lambda: count(program, pattern) >= wanted, timeout, f"{wanted} × {pattern.pattern!r}")


# ---------------------------------------------------------------- starting the program


def started(launch, *args: str, env: dict | None = None, desktop: dt.Desktop | None = None,
            session_bus: dt.SessionBus | None = None, **options) -> Glintra:
    """Starts the program with its pages open to the inspector, and waits for its start record and,
    given the session bus, for the program to own the single-instance name on it."""
    port = free_port()
    program = launch(*args, env={**(env or {}), **inspector_env(port)}, **options)
    program.wait_for_stdout(START, timeout=30)
    glintra = Glintra(program, Inspector(port), launch, desktop)
    if session_bus is not None:
        dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == program.pid, 15,
                      "the single-instance name")
    return glintra


# The system calls a thread waiting in its GLib main loop sits in (x86-64: poll, ppoll).
_WAITING_CALLS = {"7", "271"}


def main_loop_waits(pid: int) -> bool:
    """Whether the process's main thread sits in its main loop's poll, waiting for events."""
    try:
        return Path(f"/proc/{pid}/task/{pid}/syscall").read_text().split()[0] in _WAITING_CALLS
    except (OSError, IndexError):
        return False


def wait_started_up(program: dt.Program, timeout: float = 20.0) -> None:
    """Waits until the program's start-up is over: it runs at one go on the main thread from the
    start record on (the hotkeys are registered there), so the main loop waiting for events, seen
    twice a little apart, means it is done."""
    program.wait_for_stdout(START, timeout=timeout)
    wait_main_loop_idle(program.pid, timeout)


def wait_main_loop_idle(pid: int, timeout: float = 20.0) -> None:
    """Waits until the main loop of process pid is seen waiting for events twice a little apart."""

    def waits_twice() -> bool:
        if not main_loop_waits(pid):
            return False
        time.sleep(0.1)
        return main_loop_waits(pid)

    dt.wait_until(waits_twice, timeout, "the program's main loop to wait for events after its start-up")


def wait_hotkeys_held(desktop: dt.Desktop, keys: Iterable[tuple[str, str, int]], timeout: float = 15.0,
                      starting: dt.Program | None = None) -> None:
    """Waits until some client holds every key.

    Each probe grabs the key for one round trip, and a grab of the program's own that falls in it
    fails: for a program still `starting`, whose start-up registers its hotkeys, the probes begin
    once that start-up is over.
    """
    if starting is not None:
        wait_started_up(starting)
    for _, keysym, modifiers in keys:
        dt.wait_until(lambda: xh.key_is_taken(desktop.display, keysym, modifiers), timeout,
                      f"{keysym} with modifiers {modifiers:#x} to be grabbed", interval=0.2)


def write_settings(home: dt.Home, **fields) -> bytes:
    """A settings file holding the given fields (the others take their defaults); its bytes."""
    home.app_data.mkdir(parents=True, exist_ok=True)
    content = json.dumps({"settings": fields}, indent=2).encode()
    home.settings_file.write_bytes(content)
    return content


def second_launch(launch, session_bus: dt.SessionBus, first: dt.Program, *args: str) -> None:
    """Starts the program again while `first` runs; the second process hands over and ends at once."""
    second_launches(launch, session_bus, first, [0], *args)


def second_launches(launch, session_bus: dt.SessionBus, first: dt.Program, gaps: list[float], *args: str) -> None:
    """Starts the program again while `first` runs, once per gap, each start `gap` seconds after the
    one before; each of them hands over and ends at once."""
    dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == first.pid, 10,
                  "the first instance to own its bus name")
    started = []
    for gap in gaps:
        time.sleep(gap)
        started.append(launch(*args))
    for second in started:
        assert second.wait_exit(timeout=15) == 0, second.stderr
        assert not START.search(second.stdout), "the second launch started a program of its own"


# ---------------------------------------------------------------- windows


def windows_of(desktop: dt.Desktop, program: dt.Program) -> list[tuple[int, str, tuple[int, int, int, int]]]:
    return xh.visible(desktop, desktop.visible_windows(program.pids()))


def _pages(glintra: Glintra, wanted: Callable[[str], bool], script: str,
           address: Callable[[str], bool] = lambda _: True) -> list[tuple[str, object]]:
    """(label, value of script) of every page open now whose label is wanted, among those whose
    address is; pages that close meanwhile are left out. A script that fails in a page fails the
    caller."""
    gone = (OSError, websocket.WebSocketException)
    found = []
    for target in glintra.inspector.targets():
        if not address(target.url):
            continue
        try:
            page = Page(glintra.inspector.address, target, timeout=5)
        except (*gone, AssertionError):
            continue
        try:
            try:
                label = page.evaluate("window.__SHELL__.label")
            except (*gone, AssertionError):
                continue  # closed, or its shell script not injected yet
            if wanted(label):
                found.append((label, page.evaluate(script)))
        except gone:
            continue
        finally:
            page.close()
    return found


# A toast's text, and whether its pill shows all of it: a text wider than the pill is cut with "…".
_TOAST = """(() => {
    const text = document.getElementById('root')?.innerText.trim() ?? '';
    const line = document.querySelector('#root span');
    return [text, !line || line.scrollWidth <= line.clientWidth];
})()"""


def shown_toasts(glintra: Glintra) -> list[tuple[str, str, bool]]:
    """(label, text, whether the text is shown whole) of every toast page that has drawn its message."""
    # Only pages whose address carries a message: a toast lives 1.9 s, which asking a busy or closing
    # page of another window (up to 5 s each) could use up before the toast is asked.
    shown = _pages(glintra, lambda label: label.startswith("toast-"), _TOAST, address=lambda url: "#" in url)
    return [(label, text, whole) for label, (text, whole) in shown if text]


def toasts(glintra: Glintra) -> list[tuple[str, str]]:
    """(label, shown text) of every toast page that has drawn its message."""
    return [(label, text) for label, text, _ in shown_toasts(glintra)]


# An overlay page's label, whether it is waiting for a capture (hidden, with no frame drawn yet), and
# when its document began.
_OVERLAY_PAGE = """window.__SHELL__
    ? [window.__SHELL__.label, document.visibilityState === "hidden" && !document.querySelector("canvas"),
       performance.timeOrigin]
    : ["", false, 0]"""


def _document(socket_path: str, time_origin: float) -> str:
    # A web view keeps its inspector target from one page to the next (the program reuses views):
    # its document's start tells one page of the view from the next.
    return f"{socket_path} {time_origin!r}"


def document_of(page: Page) -> str:
    """Which document an inspected page shows now, as OverlayPage.document tells it."""
    return _document(page.target.socket_path, page.evaluate("performance.timeOrigin"))


@dataclass(frozen=True)
class OverlayPage:
    document: str  # the page's inspector target and its document's start: one page of one view
    label: str
    waiting: bool


def overlay_pages(glintra: Glintra) -> list[OverlayPage] | None:
    """The overlay pages open now, those of hidden windows among them; None when a page could not be
    asked (one closing, or one the inspector would not open), so that the caller polls again rather
    than miss a page."""
    failed = (OSError, websocket.WebSocketException, AssertionError, ValueError)
    pages = []
    for target in glintra.inspector.targets():
        try:
            page = Page(glintra.inspector.address, target, timeout=5)
        except failed:
            return None
        try:
            label, waiting, time_origin = page.evaluate(_OVERLAY_PAGE)
        except failed:
            return None
        finally:
            page.close()
        if label.startswith("overlay-"):
            pages.append(OverlayPage(_document(target.socket_path, time_origin), label, waiting))
    return pages


def overlay_page_labels(glintra: Glintra) -> list[str] | None:
    """The labels of the overlay pages open now (see overlay_pages)."""
    pages = overlay_pages(glintra)
    return None if pages is None else sorted(page.label for page in pages)


def prepared_overlay_pages(glintra: Glintra, since: int, gone: Iterable[str] = ()) -> list[OverlayPage] | None:
    """The overlay pages open now when every one of them was prepared for the next capture after
    `since` (an offset in the program's stdout): hidden, with no frame, one per label prepared since
    then, and none a page of `gone` (OverlayPage.document), such as an ended capture's; else None."""
    pages = overlay_pages(glintra)
    if pages is None:
        return None
    prepared = {found["label"] for found in PREPARED.finditer(glintra.program.stdout, since)}
    labels = [page.label for page in pages]
    alike = len(set(labels)) == len(labels) and set(labels) <= prepared
    return pages if alike and all(page.waiting and page.document not in gone for page in pages) else None


def frame_info(glintra: Glintra, label: str = "overlay-0") -> dict:
    """What the overlay page of `label` learns about its frame, asked the way the page asks."""
    answers = dt.wait_until(
        lambda: [info for _, info in _pages(glintra, lambda page: page == label,
                                            "window.__SHELL__.invoke('get_frame_info', {})")],
        15, f"the page of {label}",
    )
    return answers[0]


def wait_for_toast(glintra: Glintra, message: str, timeout: float = 25.0, whole: bool = False) -> str:
    """The label of the toast that shows exactly `message`; fails with the toasts that were shown.
    With whole, the message must also fit its pill at the page's font, not be cut short."""
    seen: set[tuple[str, str]] = set()
    deadline = time.monotonic() + timeout
    while True:
        shown = shown_toasts(glintra)
        for label, text, fits in shown:
            if text == message:
                assert TOAST_LABEL.fullmatch(label), label
                assert fits or not whole, f"the toast {message!r} is cut short by its pill"
                return label
        seen.update((label, text) for label, text, _ in shown)
        if time.monotonic() > deadline:
            log = "\n".join(glintra.program.stdout.splitlines()[-40:])
            raise AssertionError(f"no toast showed {message!r} within {timeout:.0f} s; toasts shown: {sorted(seen)}"
                                 f"\nthe program's log, last lines:\n{log}")
        time.sleep(0.05)


def wait_for_placed_toast(desktop: dt.Desktop, glintra: Glintra, message: str, timeout: float = 25.0,
                          whole: bool = False) -> list[tuple[int, str, tuple[int, int, int, int]]]:
    """wait_for_toast, and the toast's window: the only one of a toast's size on the screen, with its
    title, centred at the top of the primary (first) monitor. A toast closes itself 1.9 s after its
    first paint, so the windows are looked at in the same poll that reads the text: on a slow
    machine a look taken after the text was read may find the toast gone. Gives all the program's
    windows of the last look that found the toast's."""
    sighted: list[tuple[int, str, tuple[int, int, int, int]]] = []
    everything: list[tuple[int, str, tuple[int, int, int, int]]] = []
    seen: set[tuple[str, str]] = set()
    found: list[str] = []

    def shown() -> str | None:
        # Only the main process owns windows; its web processes draw into them.
        windows = xh.visible(desktop, desktop.visible_windows([glintra.program.pid]))
        if any(geometry[2:] == TOAST_SIZE for _, _, geometry in windows):
            sighted[:] = [window for window in windows if window[2][2:] == TOAST_SIZE]
            everything[:] = windows
        if not found:
            for label, text, fits in shown_toasts(glintra):
                seen.add((label, text))
                if text == message:
                    assert fits or not whole, f"the toast {message!r} is cut short by its pill"
                    found.append(label)
        return found[0] if found and sighted else None

    try:
        label = dt.wait_until(shown, timeout, f"a toast showing {message!r}")
    except AssertionError as error:
        raise AssertionError(f"{error}; toasts shown: {sorted(seen)}; toast windows: {sighted}") from None
    assert TOAST_LABEL.fullmatch(label), label
    assert len(sighted) == 1, sighted
    mx, my, mw, _ = desktop.monitors[0]
    assert sighted[0][1:] == ("Glintra", (mx + (mw - TOAST_SIZE[0]) // 2, my + TOAST_TOP, *TOAST_SIZE))
    return everything


def wait_for_overlay(desktop: dt.Desktop, program: dt.Program, timeout: float = 20.0) -> int:
    """The overlay window of the first monitor, once the program has shown it."""
    program.wait_for_stdout(OVERLAY_SHOWN, timeout=timeout)
    mx, my, mw, mh = desktop.monitors[0]
    overlays = dt.wait_until(
        lambda: [w for w, title, geometry in windows_of(desktop, program) if geometry == (mx, my, mw, mh)],
        10, "the overlay window on the screen",
    )
    assert len(overlays) == 1, overlays
    assert desktop.window_title(overlays[0]) == "Glintra"
    return overlays[0]


def overlay_windows(desktop: dt.Desktop, program: dt.Program) -> list[int]:
    size = (desktop.width, desktop.height)
    return [w for w, _, (_, _, width, height) in windows_of(desktop, program) if (width, height) == size]


# ---------------------------------------------------------------- saved captures


PNG_END = b"\x00\x00\x00\x00IEND\xaeB`\x82"  # the empty IEND chunk with its CRC


def is_whole_image(data: bytes) -> bool:
    """Whether the bytes are a PNG or a JPEG file up to its last byte. The program writes a new
    image file in place, so a file can be seen, and read, while its end is still being written."""
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return data.endswith(PNG_END)
    return data.startswith(b"\xff\xd8") and data.endswith(b"\xff\xd9")


def written_images(folder: Path, timeout: float = 20.0) -> list[Path]:
    """The files of a folder once it has some and every one of them is a whole image."""

    def written() -> list[Path] | None:
        found = sorted(folder.iterdir()) if folder.is_dir() else []
        try:
            return found if found and all(is_whole_image(path.read_bytes()) for path in found) else None
        except FileNotFoundError:
            return None  # replaced while we looked

    return dt.wait_until(written, timeout, f"whole image files in {folder}")


def picture_folder(home: dt.Home) -> Path:
    return home.root / "Pictures" / "Glintra"


def saved_pictures(home: dt.Home) -> list[Path]:
    folder = picture_folder(home)
    return sorted(folder.iterdir()) if folder.is_dir() else []


def history_file(home: dt.Home) -> Path:
    return home.app_data / "history.json"


def history(home: dt.Home) -> list[dict]:
    path = history_file(home)
    return json.loads(path.read_text()) if path.exists() else []
