"""Glintra side by side with other screenshot tools (flameshot, scrot, maim), each figure measured in
the same run and printed with its ratio to the peer's, on a 1920x1080 and a 3840x2160 desktop
(Xvfb + openbox) whose root window shows a picture of bright colour tiles.

An overlay counts as painted once most of the probed pixels (tile centres) show their own colour
dimmed: between 25 % and 90 % of its brightness before, so that a blank or black window does not
count, nor the untouched screen.

Every capture of a run comes USER_PACE_SECONDS after the previous one has ended, the time a user
takes to select and copy, so that the latencies and the memory are measured in the same conditions
as a user's captures meet, and what the program lets go of between two captures counts.

command_overlay_warm_ms   `glintra --capture` / `flameshot gui` until the overlay is painted, with
                          the program running and one capture done since its start
hotkey_overlay_warm_ms    the area hotkey (xdotool key) until the overlay is painted (Glintra only)
first_overlay_ms          the same command as the first capture after the start, the program idle
                          for IDLE_SECONDS before it
second_launch_exit_ms     `glintra --capture` from its spawn until that second process has exited
command_overlay_after_idle_ms  the same as command_overlay_warm_ms once pss_after_6_idle_mib is read
fullscreen_file_ms        a full-screen capture until its PNG file is complete: `glintra --capture
                          fullscreen` to a running program, `flameshot full -p` to its running
                          daemon, `scrot` and `maim` as they start; for Glintra and flameshot
                          both the full-screen captures of the mixed run and the one after it
pss_idle_mib              PSS of the whole process tree (every /proc/<pid>/smaps_rollup), idle
                          before any capture: IDLE_SECONDS after the start, and for Glintra not before
                          it has given back the code pages it ran to prepare the first capture
pss_after_6_mib           the same after a mixed run of six captures (MIXED: area captures ended with
                          Escape, and full-screen captures to a file), 2 s after the last (for
                          Glintra not before it has given back the code pages again)
pss_after_6_idle_mib      the same once Glintra has let go of any stand-in memory kept for the next
                          capture (a minute after the last capture, shortened here to
                          STAND_IN_SECONDS), its web process still warm; the peers as long after
pss_released_mib          the same once Glintra has let go of what it keeps warm for the next capture
                          (ten minutes after the last capture, shortened here to RELEASE_SECONDS)
                          and its helper processes have ended; the peers at the same point
held_*_mib                beside each pss_* figure, read with it: the part of the tree's memory the
                          kernel cannot reclaim (Pss_Anon + Pss_Shmem), which the program alone can
                          give back. The PSS also counts clean code pages, which the kernel drops by
                          itself under pressure and which come and go with what ran last: the same
                          build can differ by tens of MiB in PSS and not in held memory. Every
                          memory figure is read once the held memory has stopped falling (STEADY_*):
                          a closed page's pixels leave the web process a few seconds after its close

Every figure is the median of --runs runs (each run a fresh start of each program; the warm
figures pool every warm capture of the runs). Missing peers are installed by scripts/bootstrap
(`make deps`; they are listed there as benchmark-only packages). Run one at a time: a flameshot
started while another of the same user runs, even on another display and bus, never takes its
bus name, and its figures go missing.

    scripts/bench_peers.py [--runs N] [--sizes 1920x1080,3840x2160]   (scripts/bench calls figures(scratch))
"""

from __future__ import annotations

import argparse
import colorsys
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import desktop as dt  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402
import capture_helpers as ch  # noqa: E402
from capture_helpers import START  # noqa: E402

import bench_capture  # noqa: E402

RUNS = 5
SIZES = ((1920, 1080), (3840, 2160))
IDLE_SECONDS = 3.5
# The captures of a run after the first (an area capture by command): area captures by command or
# by the hotkey (by command for a peer without one), and full-screen captures to a file. The last is
# an area capture: Glintra's settled record follows an overlay's close.
MIXED = ("command", "fullscreen", "hotkey", "fullscreen", "command")
# The time a user takes between two captures: to select and copy, or to look at the file.
USER_PACE_SECONDS = 3.0
# Longer than a run's captures take, and than the wait from the last capture to the after_6_idle
# figures on a loaded machine, so that nothing is released before them.
RELEASE_SECONDS = 30
# Longer than the time between two captures of a run and than the wait for the after_6 figures
# (settled record, steady memory), shorter than RELEASE_SECONDS.
STAND_IN_SECONDS = 12
# A memory figure is read once two readings STEADY_INTERVAL apart differ by less than STEADY_MIB (a
# closed page's pixels leave the web process a few seconds after its close), or after STEADY_LIMIT.
STEADY_INTERVAL, STEADY_MIB, STEADY_LIMIT = 1.0, 1.0, 6.0
assert USER_PACE_SECONDS + 1 < STAND_IN_SECONDS < RELEASE_SECONDS
assert 2 + STEADY_LIMIT < STAND_IN_SECONDS
AREA_KEY = "ctrl+shift+2"
# The picture: TILES_X x TILES_Y tiles of distinct bright colours; the probes sit in PROBED of them.
TILES_X, TILES_Y = 8, 6
PROBED = [(x, y) for y in (1, 3, 4) for x in (1, 2, 5, 6)]  # 12 tiles, clear of the corners and centre
DIM_LOW, DIM_HIGH = 0.25, 0.90
PAINTED_PROBES = 9  # of the 12
PNG_END = bench_capture.PNG_END
FLAMESHOT_NAME = "org.flameshot.Flameshot"
PEERS = ("flameshot", "scrot", "maim")


def tile_colour(x: int, y: int) -> tuple[int, int, int]:
    hue = ((x * 7 + y * 11) % (TILES_X * TILES_Y)) / (TILES_X * TILES_Y)
    red, green, blue = colorsys.hsv_to_rgb(hue, 0.85, 0.8 + 0.2 * ((x + y) % 2))
    return round(red * 255), round(green * 255), round(blue * 255)


class Picture:
    """The tiles on the root window, and the pixels probed in them."""

    def __init__(self, width: int, height: int):
        self.width, self.height = width, height
        self.tile_w, self.tile_h = width // TILES_X, height // TILES_Y
        self.probes = [
            (x * self.tile_w + self.tile_w // 2, y * self.tile_h + self.tile_h // 2, tile_colour(x, y))
            for x, y in PROBED
        ]

    def rgba(self) -> bytes:
        rows = []
        for y in range(height_tiles := TILES_Y):
            row = bytearray()
            for x in range(TILES_X):
                last = x == TILES_X - 1
                span = self.width - x * self.tile_w if last else self.tile_w
                row += bytes((*tile_colour(x, y), 255)) * span
            lines = self.height - y * self.tile_h if y == height_tiles - 1 else self.tile_h
            rows.append(bytes(row) * lines)
        return b"".join(rows)

    def show(self, desktop: dt.Desktop, scratch: Path) -> None:
        raw = scratch / "tiles.rgba"
        raw.write_bytes(self.rgba())
        # display exits with status 1 after setting a root background: the pixels are what counts.
        desktop.tool("display", "-window", "root", "-size", f"{self.width}x{self.height}", "-depth", "8",
                     f"rgba:{raw}", check=False, timeout=60)


class Probe:
    """Reads the probed pixels straight from the X server, one small GetImage each."""

    def __init__(self, desktop: dt.Desktop, picture: Picture):
        self.connection = xdisplay.Display(desktop.display)
        self.root = self.connection.screen().root
        self.picture = picture

    def close(self) -> None:
        self.connection.close()

    def ratios(self) -> list[float]:
        found = []
        for x, y, colour in self.picture.probes:
            data = self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
            blue, green, red = data[0], data[1], data[2]
            found.append((red + green + blue) / sum(colour))
        return found

    def painted(self) -> bool:
        return sum(DIM_LOW <= r <= DIM_HIGH for r in self.ratios()) >= PAINTED_PROBES

    def untouched(self) -> bool:
        return all(abs(r - 1.0) < 0.02 for r in self.ratios())


def poll(probe: Callable[[], object], timeout: float, what: str) -> float:
    """Polls probe about every millisecond; the monotonic time it first held."""
    return bench_capture.poll(probe, timeout, what, interval=0.001)


def png_complete(folder: Path, before: set[Path]) -> bool:
    for path in set(folder.glob("*.png")) - before:
        try:
            with path.open("rb") as file:
                file.seek(-len(PNG_END), 2)
                if file.read() == PNG_END:
                    return True
        except OSError:
            continue  # just created and still empty
    return False


@dataclass
class Tool:
    """How the benchmark drives one screenshot tool that stays running."""

    name: str
    start: list[str]
    started: Callable[["Session"], bool]
    trigger: list[str]
    fullscreen: Callable[[Path], list[str]]
    shots: Callable[["Session"], Path]
    hotkey: str | None = None
    second_launch: bool = False
    env: dict[str, str] = field(default_factory=dict)
    # The processes it keeps warm go after a while: pss_released_mib waits for them to end.
    releases: bool = False
    # The record it logs once idle, having given back what it ran to get ready: the idle figures wait for it.
    settled: re.Pattern | None = None


def glintra_shots(session: "Session") -> Path:
    return session.home.root / "Pictures" / "Glintra"


GLINTRA = Tool(
    name="glintra",
    start=[str(dt.binary())],
    started=lambda s: bool(START.search(s.program.stdout)),
    trigger=[str(dt.binary()), "--capture"],
    fullscreen=lambda _: [str(dt.binary()), "--capture", "fullscreen"],
    shots=glintra_shots,
    hotkey=AREA_KEY,
    second_launch=True,
    env={"GLINTRA_TEST_WEB_PROCESS_LINGER_MS": str(RELEASE_SECONDS * 1000),
         "GLINTRA_TEST_STAND_IN_LINGER_MS": str(STAND_IN_SECONDS * 1000)},
    releases=True,
    settled=ch.CODE_PAGES_GIVEN_BACK,
)
FLAMESHOT = Tool(
    name="flameshot",
    start=["flameshot"],
    started=lambda s: s.bus.name_owner_pid(FLAMESHOT_NAME) is not None,
    trigger=["flameshot", "gui"],
    fullscreen=lambda folder: ["flameshot", "full", "-p", str(folder)],
    shots=lambda s: s.home.root / "shots",
)
FLAMESHOT_SETTINGS = """[General]
showStartupLaunchMessage=false
showHelp=false
showDesktopNotification=false
disabledTrayIcon=true
checkForUpdates=false
"""


@dataclass
class Session:
    desktop: dt.Desktop
    tool: Tool
    home: dt.Home
    bus: dt.SessionBus
    program: dt.Program
    env: dict[str, str]
    probe: Probe
    helpers: list[subprocess.Popen] = field(default_factory=list)

    def stop(self) -> None:
        for helper in self.helpers:
            dt.stop_process(helper)
        self.program.stop()
        self.bus.stop()

    def spawn(self, argv: list[str]) -> subprocess.Popen:
        helper = subprocess.Popen(argv, env=self.env, cwd=self.home.root, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.helpers.append(helper)
        return helper

    def overlay(self, how: str) -> dict[str, float]:
        """One capture started by the command (how="command") or the hotkey, until painted; then
        Escape until the screen is untouched again."""
        began = time.monotonic()
        exited = None
        if how == "command":
            second = self.spawn(self.tool.trigger)
        else:
            second = None
            self.desktop.key(self.tool.hotkey)
        painted = None
        while painted is None or (second and exited is None and time.monotonic() - began < 10):
            now = time.monotonic()
            if exited is None and second is not None and second.poll() is not None:
                exited = now
            if painted is None and self.probe.painted():
                painted = now
            if now - began > 20:
                raise AssertionError(f"{self.tool.name}: no overlay painted after 20 s")
            time.sleep(0.001)
        figures = {"overlay_ms": (painted - began) * 1000}
        if exited is not None:
            figures["exit_ms"] = (exited - began) * 1000
        self.escape()
        return figures

    def escape(self) -> None:
        for _ in range(10):
            self.desktop.key("Escape")
            try:
                poll(self.probe.untouched, 2, "the overlay to close")
                return
            except AssertionError:
                continue
        raise AssertionError(f"{self.tool.name}: Escape did not close the overlay")

    def fullscreen(self) -> float:
        folder = self.tool.shots(self)
        folder.mkdir(parents=True, exist_ok=True)
        before = set(folder.glob("*.png"))
        began = time.monotonic()
        self.spawn(self.tool.fullscreen(folder))
        return (poll(lambda: png_complete(folder, before), 20, f"{self.tool.name}'s PNG file") - began) * 1000

    def settled(self, since: int = 0) -> None:
        """Waits for the program's settled record, when it has one, in its output after `since`."""
        if self.tool.settled:
            poll(lambda: self.tool.settled.search(self.program.stdout, since), 30, f"{self.tool.name} to settle")

    def memory_mib(self) -> tuple[float, float]:
        """The tree's PSS, and what of it the kernel cannot reclaim (dt.tree_held_kib), read together
        once the held memory is steady (STEADY_*)."""
        pid = self.program.pid

        def read() -> tuple[float, float]:
            return dt.tree_memory_kib(pid)[1] / 1024, dt.tree_held_kib(pid) / 1024
        deadline = time.monotonic() + STEADY_LIMIT
        previous = read()
        while time.monotonic() < deadline:
            time.sleep(STEADY_INTERVAL)
            current = read()
            if abs(current[1] - previous[1]) < STEADY_MIB:
                return current
            previous = current
        return previous


def start_session(desktop: dt.Desktop, tool: Tool, picture: Picture, scratch: Path) -> Session:
    home = dt.make_home(scratch)
    (home.config / "flameshot").mkdir(parents=True, exist_ok=True)
    (home.config / "flameshot" / "flameshot.ini").write_text(FLAMESHOT_SETTINGS)
    bus = dt.start_session_bus()
    env = desktop.env()
    env.update(home.env(), DBUS_SESSION_BUS_ADDRESS=bus.address, XDG_SESSION_TYPE="x11", LANG="C.UTF-8")
    env.update(tool.env)
    program = dt.Program(tool.start, env, cwd=home.root)
    session = Session(desktop, tool, home, bus, program, env, Probe(desktop, picture))
    try:
        poll(lambda: tool.started(session), 60, f"{tool.name} to start")
    except BaseException:
        session.stop()
        raise
    return session


def tool_run(desktop: dt.Desktop, tool: Tool, picture: Picture, scratch: Path) -> dict[str, list[float]]:
    """A fresh start: idle memory, the first capture, warm ones up to six, memory, full screen."""
    session = start_session(desktop, tool, picture, scratch)
    found: dict[str, list[float]] = {}
    add = lambda name, value: found.setdefault(name, []).append(value)  # noqa: E731

    def add_memory(stage: str) -> None:
        pss, held = session.memory_mib()
        add(f"pss_{stage}_mib", pss)
        add(f"held_{stage}_mib", held)
    try:
        time.sleep(IDLE_SECONDS)
        session.settled()
        add_memory("idle")
        first = session.overlay("command")
        add("first_overlay_ms", first["overlay_ms"])
        for how in MIXED:
            time.sleep(USER_PACE_SECONDS)
            if how == "fullscreen":
                add("fullscreen_file_ms", session.fullscreen())
                continue
            how = how if tool.hotkey else "command"
            done = session.overlay(how)
            last_closed = len(session.program.stdout)
            add(f"{how}_overlay_warm_ms", done["overlay_ms"])
            if how == "command" and tool.second_launch and "exit_ms" in done:
                add("second_launch_exit_ms", done["exit_ms"])
        time.sleep(2.0)  # a closed overlay's page is torn down a moment after its window goes
        session.settled(last_closed)
        add_memory("after_6")
        # Past the minute after which Glintra lets go of the stand-in memory it keeps, where it
        # draws the frozen frame itself rather than the X server from the frame's memory.
        time.sleep(STAND_IN_SECONDS + 1)
        add_memory("after_6_idle")
        add("command_overlay_after_idle_ms", session.overlay("command")["overlay_ms"])
        add("fullscreen_file_ms", session.fullscreen())
        if tool.releases:
            pid = session.program.pid
            bench_capture.poll(lambda: dt.process_tree(pid) == [pid], RELEASE_SECONDS + 30,
                               f"{tool.name}'s helpers to end", interval=0.1)
            time.sleep(2.0)  # what the release frees on the way out
        add_memory("released")
        return found
    finally:
        session.probe.close()
        session.stop()


def oneshot_fullscreen(desktop: dt.Desktop, argv: Callable[[Path], list[str]], scratch: Path) -> float:
    folder = scratch / "shots"
    folder.mkdir(parents=True, exist_ok=True)
    before = set(folder.glob("*.png"))
    began = time.monotonic()
    helper = subprocess.Popen(argv(folder / f"shot{time.monotonic_ns()}.png"), env=desktop.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return (poll(lambda: png_complete(folder, before), 20, f"{argv(folder)[0]}'s PNG file") - began) * 1000
    finally:
        helper.wait(timeout=20)


FIGURES = ("command_overlay_warm_ms", "hotkey_overlay_warm_ms", "first_overlay_ms", "second_launch_exit_ms",
           "command_overlay_after_idle_ms", "fullscreen_file_ms", "pss_idle_mib", "pss_after_6_mib",
           "pss_after_6_idle_mib", "pss_released_mib", "held_idle_mib", "held_after_6_mib",
           "held_after_6_idle_mib", "held_released_mib")


def measure(width: int, height: int, runs: int, scratch: Path) -> dict[str, dict[str, float]]:
    """{figure: {tool: median}} on one desktop of this size."""
    desktop = dt.start_desktop(width=width, height=height)
    picture = Picture(width, height)
    pooled: dict[str, dict[str, list[float]]] = {}
    try:
        picture.show(desktop, scratch)
        probe = Probe(desktop, picture)
        try:
            poll(probe.untouched, 30, "the picture on the root window")
        finally:
            probe.close()
        desktop.tool("xdotool", "mousemove", str(width - 2), str(height - 2))
        tools = [GLINTRA] + ([FLAMESHOT] if shutil.which("flameshot") else [])
        for run in range(runs):
            for tool in tools:  # interleaved, so that a busy moment of the machine hits both
                try:
                    found = tool_run(desktop, tool, picture, scratch / f"{tool.name}-{width}-{run}")
                except (AssertionError, RuntimeError, OSError) as failure:
                    print(f"# {tool.name} run {run} at {width}x{height}: {str(failure).splitlines()[0]}")
                    continue
                for name, values in found.items():
                    pooled.setdefault(name, {}).setdefault(tool.name, []).extend(values)
            for peer, argv in (("scrot", lambda p: ["scrot", "-o", str(p)]), ("maim", lambda p: ["maim", str(p)])):
                if shutil.which(peer):
                    span = oneshot_fullscreen(desktop, argv, scratch / f"{peer}-{width}-{run}")
                    pooled.setdefault("fullscreen_file_ms", {}).setdefault(peer, []).append(span)
    finally:
        desktop.stop()
    return {name: {tool: statistics.median(v) for tool, v in by_tool.items()} for name, by_tool in pooled.items()}


def print_table(size: str, medians: dict[str, dict[str, float]]) -> None:
    """One line a figure: Glintra's median, each peer's, and the ratio to the best peer."""
    print(f"# {size}: medians; ratio = Glintra / the best peer measured in the same run")
    print(f"# {'figure':<36}{'glintra':>10}" + "".join(f"{p:>11}" for p in PEERS) + f"{'ratio':>9}")
    for name in FIGURES:
        values = medians.get(name, {})
        if not values:
            continue
        unit = "MiB" if name.endswith("_mib") else "ms"
        cells = "".join(f"{values[p]:>11.1f}" if p in values else f"{'-':>11}" for p in PEERS)
        peers = [values[p] for p in PEERS if p in values]
        ratio = f"{values['glintra'] / min(peers):>8.2f}x" if peers and "glintra" in values else f"{'-':>9}"
        mine = f"{values['glintra']:>10.1f}" if "glintra" in values else f"{'-':>10}"
        print(f"# {name + ' (' + unit + ')':<36}{mine}{cells}{ratio}")
    for name in FIGURES:
        for tool, value in medians.get(name, {}).items():
            unit = "MiB" if name.endswith("_mib") else "ms"
            print(f"peers_{size}_{name.removesuffix('_ms').removesuffix('_mib')}_{tool}={value:.1f} {unit}")
    sys.stdout.flush()


def figures(scratch: Path, runs: int = RUNS, sizes=SIZES) -> None:
    missing = [peer for peer in PEERS if not shutil.which(peer)]
    if missing:
        print(f"# peers missing (run `make deps`): {', '.join(missing)}")
    for width, height in sizes:
        folder = scratch / f"{width}x{height}"
        folder.mkdir(parents=True, exist_ok=True)
        print_table(f"{width}x{height}", measure(width, height, runs, folder))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=RUNS)
    parser.add_argument("--sizes", default=",".join(f"{w}x{h}" for w, h in SIZES))
    args = parser.parse_args()
    if not dt.binary().exists():
        print(f"bench_peers: {dt.binary()} is missing; run `make build` first", file=sys.stderr)
        return 1
    sizes = [tuple(int(n) for n in size.split("x")) for size in args.sizes.split(",")]
    scratch = Path(tempfile.mkdtemp(prefix="glintra-bench-peers-"))
    try:
        figures(scratch, args.runs, sizes)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
