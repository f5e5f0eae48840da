"""Capture and overlay figures: the program's own capture_ms and overlay_ms records on one 1920x1080
monitor, one 3840x2160 monitor and two monitors; a real hotkey press (xdotool) until the first
overlay is mapped and until every overlay is shown, for the first capture after the start and warm;
the overlay pages' own load_ms (the frame, from its information's arrival to the canvas);
a full-screen capture from its request to the PNG file written; and the memory (PSS, and private
memory) of the whole process tree idle, with the overlays open, and after 50 area captures each
ended with Escape, and the PSS of the web process kept between captures.

    scripts/bench_capture.py [--runs N] [--captures N]     (scripts/bench calls figures(scratch))
"""

from __future__ import annotations

import argparse
import re
import shutil
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import desktop as dt  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402
from Xlib import error as xerror  # noqa: E402
from capture_helpers import SHOWN, START, record  # noqa: E402

CAPTURE_MS = record("INFO", "glintra_lib::capture", r"capture_ms=(?P<ms>\d+) monitors=(?P<monitors>\d+)")
OVERLAY_MS = record("INFO", "glintra_lib::overlay", r"overlay_ms=(?P<ms>\d+)")
# The overlay page's own record once its frame is on its canvas.
PAGE_READY = re.compile(r"^\[[^\]]+\]\[[^\]]+\]\[INFO\]\[webview:[^\]]*\] overlay (overlay-\d+): view=", re.M)
# Its load_ms: from its frame information's arrival to the frame on its canvas.
PAGE_LOAD_MS = re.compile(
    r"^\[[^\]]+\]\[[^\]]+\]\[INFO\]\[webview:[^\]]*\] overlay overlay-\d+: view=.* load_ms=(\d+)$", re.M)

AREA_KEY = "ctrl+shift+2"
FULLSCREEN_KEY = "ctrl+shift+1"
CAPTURES_FOR_MEMORY = 50
WARM_CAPTURES = 7
# The desktops measured: a name for the figures, the monitors' size and how many side by side.
DESKTOPS = (("1920x1080", 1920, 1080, 1), ("3840x2160", 3840, 2160, 1), ("2x1920x1080", 1920, 1080, 2))
PNG_END = b"IEND\xaeB`\x82"


class Screen:
    """A connection of our own to the test display: which of the program's top-level windows are
    viewable right now, asked without a process per question so that polling stays cheap."""

    def __init__(self, display: str):
        self.connection = xdisplay.Display(display)
        self.root = self.connection.screen().root
        self.client_list = self.connection.intern_atom("_NET_CLIENT_LIST")
        self.wm_pid = self.connection.intern_atom("_NET_WM_PID")

    def close(self) -> None:
        self.connection.close()

    def viewable(self, pid: int) -> list[tuple[int, int, int, int]]:
        """The geometry of every viewable managed window of pid."""
        found = []
        listed = self.root.get_full_property(self.client_list, X.AnyPropertyType)
        for wid in listed.value if listed else []:
            window = self.connection.create_resource_object("window", wid)
            try:
                owner = window.get_full_property(self.wm_pid, X.AnyPropertyType)
                if not owner or owner.value[0] != pid:
                    continue
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                geometry = window.get_geometry()
                origin = window.translate_coords(self.root, 0, 0)
                found.append((-origin.x, -origin.y, geometry.width, geometry.height))
            except xerror.XError:
                continue  # went away between the listing and the question
        return found


def poll(probe: Callable[[], object], timeout: float, what: str, interval: float = 0.002) -> float:
    """Polls probe every `interval` seconds; the monotonic time it first gave a truthy value."""
    deadline = time.monotonic() + timeout
    while True:
        if probe():
            return time.monotonic()
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


@dataclass
class Session:
    """A running program on a desktop of its own, with a fresh home and session bus."""

    desktop: dt.Desktop
    program: dt.Program
    bus: dt.SessionBus
    home: dt.Home
    screen: Screen

    def count(self, pattern: re.Pattern) -> int:
        return len(pattern.findall(self.program.stdout))

    def wait_count(self, pattern: re.Pattern, wanted: int, timeout: float = 20.0) -> float:
        return poll(lambda: self.count(pattern) >= wanted, timeout, f"{wanted} x {pattern.pattern}")

    def last(self, pattern: re.Pattern) -> re.Match:
        return list(pattern.finditer(self.program.stdout))[-1]

    def overlays(self) -> list[tuple[int, int, int, int]]:
        monitors = set(map(tuple, self.desktop.monitors))
        return [g for g in self.screen.viewable(self.program.pid) if g in monitors]

    def memory_mib(self) -> float:
        return settled_pss_kib(self.program.pid) / 1024

    def private_mib(self) -> float:
        return private_kib(self.program.pid) / 1024

    def stop(self) -> None:
        self.screen.close()
        self.program.stop()
        self.bus.stop()


def start_session(desktop: dt.Desktop, scratch: Path) -> Session:
    home = dt.make_home(scratch)
    bus = dt.start_session_bus()
    env = desktop.env()
    env.update(home.env(), DBUS_SESSION_BUS_ADDRESS=bus.address, XDG_SESSION_TYPE="x11", LANG="C.UTF-8")
    program = dt.Program([str(dt.binary())], env, cwd=home.root)
    try:
        program.wait_for_stdout(START, timeout=60)
        screen = Screen(desktop.display)
    except BaseException:
        program.stop()
        bus.stop()
        raise
    session = Session(desktop, program, bus, home, screen)
    # The hotkeys are grabbed right after the start record; a press before that would be lost.
    time.sleep(1.0)
    return session


def settled_pss_kib(pid: int, limit: float = 10.0) -> int:
    """The tree's PSS once two samples half a second apart differ by less than 1 MiB."""
    deadline = time.monotonic() + limit
    previous = dt.tree_memory_kib(pid)[1]
    while time.monotonic() < deadline:
        time.sleep(0.5)
        current = dt.tree_memory_kib(pid)[1]
        if abs(current - previous) < 1024:
            return current
        previous = current
    return previous


def private_kib(pid: int) -> int:
    """The memory the tree's processes hold for themselves alone (private clean and dirty pages).
    Unlike PSS it does not move when other programs on the machine map the same libraries, so it
    is the figure that shows whether captures leave memory behind."""
    total = 0
    for member in dt.process_tree(pid):
        try:
            text = Path(f"/proc/{member}/smaps_rollup").read_text()
        except OSError:
            continue
        total += sum(int(v) for v in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", text, re.M))
    return total


def area_capture(session: Session, monitors: int) -> dict[str, float]:
    """One area capture by its hotkey, until every overlay is shown and every page has its frame."""
    captured, built, shown, ready = (session.count(p) for p in (CAPTURE_MS, OVERLAY_MS, SHOWN, PAGE_READY))
    began = time.monotonic()
    session.desktop.key(AREA_KEY)
    first = poll(lambda: session.overlays(), 10, "the first overlay mapped")
    every = poll(lambda: len(session.overlays()) >= monitors, 10, "every overlay mapped")
    session.wait_count(SHOWN, shown + monitors, 10)
    session.wait_count(OVERLAY_MS, built + 1, 10)
    session.wait_count(PAGE_READY, ready + monitors, 20)
    figures = {
        "mapped_ms": (first - began) * 1000,
        "all_shown_ms": (every - began) * 1000,
        "capture_ms": float(session.last(CAPTURE_MS)["ms"]),
        "overlay_ms": float(session.last(OVERLAY_MS)["ms"]),
        # The slowest page of this capture.
        "page_load_ms": max(map(float, PAGE_LOAD_MS.findall(session.program.stdout)[-monitors:])),
    }
    assert session.count(CAPTURE_MS) == captured + 1
    return figures


def end_with_escape(session: Session) -> None:
    """Escape in the focused overlay cancels the capture; pressed again if the first press came
    before the page took the keyboard."""
    for _ in range(5):
        session.desktop.key("Escape")
        try:
            poll(lambda: not session.overlays(), 3, "the overlays to close")
            return
        except AssertionError:
            continue
    raise AssertionError("Escape did not close the overlays")


def web_process_pss_kib(pid: int) -> int:
    """The PSS of the web processes in the tree (the kept one, once the overlays are gone)."""
    total = 0
    for member in dt.process_tree(pid):
        try:
            if not Path(f"/proc/{member}/comm").read_text().startswith("WebKitWebProc"):
                continue
            text = Path(f"/proc/{member}/smaps_rollup").read_text()
        except OSError:
            continue
        found = re.search(r"^Pss:\s+(\d+) kB", text, re.M)
        total += int(found.group(1)) if found else 0
    return total


def overlay_figures(desktop: dt.Desktop, name: str, scratch: Path, warm_runs: int) -> dict[str, float]:
    """The first area capture after the start, then the median of warm ones."""
    monitors = len(desktop.monitors)
    session = start_session(desktop, scratch)
    figures: dict[str, float] = {}
    try:
        first = area_capture(session, monitors)
        figures.update({f"overlay_{name}_first_{key}": value for key, value in first.items()})
        end_with_escape(session)
        warm: dict[str, list[float]] = {}
        for _ in range(warm_runs):
            time.sleep(0.5)
            for key, value in area_capture(session, monitors).items():
                warm.setdefault(key, []).append(value)
            end_with_escape(session)
        figures.update({f"overlay_{name}_warm_{key}": statistics.median(v) for key, v in warm.items()})
        return figures
    finally:
        session.stop()


def new_png_written(folder: Path) -> Callable[[], bool]:
    """A probe of whether a PNG file that is not in folder yet has been written whole."""
    before = set(folder.glob("*.png")) if folder.exists() else set()

    def written() -> bool:
        new = set(folder.glob("*.png")) - before if folder.exists() else set()
        return any(path.read_bytes().endswith(PNG_END) for path in new)

    return written


def fullscreen_figures(desktop: dt.Desktop, name: str, scratch: Path, runs: int) -> dict[str, float]:
    """A full-screen capture by its hotkey until its PNG file is whole: the first after the start,
    and the median of the warm ones."""
    session = start_session(desktop, scratch)
    shots = session.home.root / "Pictures" / "Glintra"
    spans = []
    try:
        for _ in range(runs + 1):
            written = new_png_written(shots)
            began = time.monotonic()
            session.desktop.key(FULLSCREEN_KEY)
            spans.append((poll(written, 20, "the PNG file") - began) * 1000)
            time.sleep(1.0)  # the toast's window comes and goes between captures
        return {f"fullscreen_{name}_first_file_ms": spans[0], f"fullscreen_{name}_warm_file_ms": statistics.median(spans[1:])}
    finally:
        session.stop()


def memory_figures(desktop: dt.Desktop, scratch: Path, captures: int) -> dict[str, float]:
    """The process tree's PSS idle, with the overlays open, and after `captures` area captures (each
    ended with Escape); the private memory beside it at each step."""
    monitors = len(desktop.monitors)
    session = start_session(desktop, scratch)
    figures: dict[str, float] = {}

    def sample(stage: str) -> None:
        # A closed overlay's page is torn down and its script heap collected a moment after its
        # window goes: sampled at once, the last capture's page would count as memory kept.
        time.sleep(3.0)
        figures[f"pss_{stage}_mib"] = session.memory_mib()
        figures[f"private_{stage}_mib"] = session.private_mib()

    try:
        sample("idle")
        area_capture(session, monitors)
        sample("overlays_open")
        end_with_escape(session)
        for done in range(2, captures + 1):
            area_capture(session, monitors)
            end_with_escape(session)
            if done == 10:
                sample("after_10_captures")
        sample(f"after_{captures}_captures")
        figures["pss_kept_web_process_mib"] = web_process_pss_kib(session.program.pid) / 1024
        return figures
    finally:
        session.stop()


def print_figures(figures: dict[str, float]) -> None:
    for key, value in figures.items():
        if key.endswith("_ratio"):
            print(f"{key}={value:.2f} ×")
        else:
            print(f"{key}={value:.1f} {'MiB' if key.endswith('_mib') else 'ms'}")
    sys.stdout.flush()


def measured(what: str, names: Iterable[str], measure: Callable[[], dict[str, float]]) -> None:
    """Prints what measure gives; a run that fails prints its figures as missing, with the reason."""
    try:
        print_figures(measure())
    except (AssertionError, RuntimeError, OSError) as failure:
        reason = str(failure).splitlines()[0] if str(failure) else type(failure).__name__
        for name in names:
            print(f"{name}=n/a  # TODO: {what}: {reason}")


def figures(scratch: Path, warm_runs: int = WARM_CAPTURES, captures: int = CAPTURES_FOR_MEMORY) -> None:
    for name, width, height, monitors in DESKTOPS:
        desktop = dt.start_desktop(width=width, height=height, monitors=monitors)
        try:
            measured(f"overlays on {name}", [f"overlay_{name}"],
                     lambda: overlay_figures(desktop, name, scratch / f"overlay-{name}", warm_runs))
            if monitors == 1:
                measured(f"full screen on {name}", [f"fullscreen_{name}"],
                         lambda: fullscreen_figures(desktop, name, scratch / f"fullscreen-{name}", warm_runs))
            if name == "1920x1080":
                measured("memory", ["pss", "private"], lambda: memory_figures(desktop, scratch / "memory", captures))
        finally:
            desktop.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=WARM_CAPTURES, help="warm captures per figure")
    parser.add_argument("--captures", type=int, default=CAPTURES_FOR_MEMORY, help="captures for the memory figure")
    args = parser.parse_args()
    if not dt.binary().exists():
        print(f"bench_capture: {dt.binary()} is missing; run `make build` first", file=sys.stderr)
        return 1
    scratch = Path(tempfile.mkdtemp(prefix="glintra-bench-capture-"))
    try:
        figures(scratch, args.runs, args.captures)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
