"""Capture figures on a Wayland desktop (sway headless, the tests' two outputs, the second at scale 2):
a full-screen capture from its request (a second launch with --capture fullscreen) until its PNG
file is whole, beside grim writing a PNG file of the same output in the same run; and an area
capture from its request until the overlay pages have drawn the frozen screen on every output.

    scripts/bench_wayland.py [--runs N]     (scripts/bench calls figures(scratch))
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "scripts"))

import desktop as dt  # noqa: E402
import wayland_desktop as wd  # noqa: E402
from bench_capture import PAGE_READY, measured, new_png_written, poll  # noqa: E402
from capture_helpers import START  # noqa: E402

RUNS = 7


class Session:
    """The program running on the Wayland desktop, with a fresh home and session bus."""

    def __init__(self, wayland: wd.WaylandDesktop, scratch: Path):
        self.wayland = wayland
        self.home = dt.make_home(scratch)
        self.bus = dt.start_session_bus()
        self.env = wayland.env()
        self.env.update(self.home.env(), DBUS_SESSION_BUS_ADDRESS=self.bus.address, XDG_SESSION_TYPE="wayland",
                        LANG="C.UTF-8")
        self.program = dt.Program([str(dt.binary())], self.env, cwd=self.home.root)
        try:
            self.program.wait_for_stdout(START, timeout=60)
            dt.wait_until(lambda: self.bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == self.program.pid, 20,
                          "the program to own its bus name")
        except BaseException:
            self.stop()
            raise

    def request(self, *args: str) -> float:
        """Hands a request to the running program through a second launch; gives when it was made."""
        began = time.monotonic()
        second = dt.Program([str(dt.binary()), *args], self.env, cwd=self.home.root)
        if second.wait_exit(timeout=15) != 0:
            raise AssertionError(f"the second launch failed: {second.stderr}")
        return began

    def stop(self) -> None:
        self.program.stop()
        self.bus.stop()


def fullscreen_figures(wayland: wd.WaylandDesktop, scratch: Path, runs: int) -> dict[str, float]:
    session = Session(wayland, scratch / "program")
    shots = session.home.root / "Pictures" / "Glintra"
    spans, grim_spans = [], []
    try:
        for run in range(runs + 1):
            written = new_png_written(shots)
            began = session.request("--capture", "fullscreen")
            spans.append((poll(written, 20, "the PNG file") - began) * 1000)
            wayland.wait_for_wallpapers()  # the toast has gone

            target = scratch / f"grim-{run}.png"
            began = time.monotonic()
            wayland.tool("grim", "-o", wayland.outputs[0].name, str(target))
            grim_spans.append((time.monotonic() - began) * 1000)
        warm, grim = statistics.median(spans[1:]), statistics.median(grim_spans[1:])
        return {
            "wayland_fullscreen_first_file_ms": spans[0],
            "wayland_fullscreen_warm_file_ms": warm,
            "wayland_grim_file_ms": grim,
            # The aim: at most 1, no slower than grim.
            "wayland_fullscreen_warm_vs_grim_ratio": warm / grim,
        }
    finally:
        session.stop()


def overlay_figures(wayland: wd.WaylandDesktop, scratch: Path, runs: int) -> dict[str, float]:
    session = Session(wayland, scratch / "program")
    spans = []
    try:
        for _ in range(runs + 1):
            ready = len(PAGE_READY.findall(session.program.stdout))
            began = session.request("--capture", "area")
            shown = poll(lambda: len(PAGE_READY.findall(session.program.stdout)) >= ready + len(wayland.outputs), 20,
                         "the overlays' frozen screen")
            spans.append((shown - began) * 1000)
            # The overlays take the keyboard once they are on the screen, a moment after their pages.
            whole = {o.name: o.pixels[0] * o.pixels[1] for o in wayland.outputs}
            dt.wait_until(lambda: all(count > whole[name] * 0.9 for name, count in
                                      wayland.differing_from_wallpapers().items()), 20, "the overlays on the screen")
            wayland.key("Escape")
            wayland.wait_for_wallpapers()
        return {"wayland_overlays_first_ms": spans[0], "wayland_overlays_warm_ms": statistics.median(spans[1:])}
    finally:
        session.stop()


def figures(scratch: Path, runs: int = RUNS) -> None:
    wayland = wd.start_wayland_desktop()
    try:
        measured("full screen on Wayland", ["wayland_fullscreen", "wayland_grim"],
                 lambda: fullscreen_figures(wayland, scratch / "wayland-fullscreen", runs))
        measured("overlays on Wayland", ["wayland_overlays"],
                 lambda: overlay_figures(wayland, scratch / "wayland-overlays", runs))
    finally:
        wayland.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=RUNS, help="warm captures per figure")
    args = parser.parse_args()
    if not dt.binary().exists():
        print(f"bench_wayland: {dt.binary()} is missing; run `make build` first", file=sys.stderr)
        return 1
    scratch = Path(tempfile.mkdtemp(prefix="glintra-bench-wayland-"))
    try:
        figures(scratch, args.runs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
