"""A Wayland desktop of our own: sway in its headless mode, two outputs side by side (the second at
scale 2), a known picture on each, and the tools the Wayland tests drive it with.

sway refuses to run as root: for root it runs as an unprivileged user made once for the purpose,
and the program and the tools, run as root, reach its socket by its absolute path; for any other
user it runs as that user.
"""

from __future__ import annotations

import json
import os
import pwd
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import desktop as dt
import wayland_pointer as wp
import x11_helpers as xh

USER = "glintra-wl"


@dataclass(frozen=True)
class Output:
    name: str
    x: int  # logical position and size, as the compositor lays its outputs out
    y: int
    width: int
    height: int
    scale: int
    pixels: tuple[int, int]  # physical size

    @property
    def centre(self) -> tuple[int, int]:
        return self.x + self.width // 2, self.y + self.height // 2


# sway draws the pointer into every copy of an output, grim's and the program's alike: it hides the
# pointer after this long without a move, so that the outputs show their pictures alone.
HIDE_CURSOR_MS = 500

# Physical 1280 x 720 each: the second one is 640 x 360 logical pixels at scale 2.
OUTPUTS = (
    Output("HEADLESS-1", 0, 0, 1280, 720, 1, (1280, 720)),
    Output("HEADLESS-2", 1280, 0, 640, 360, 2, (1280, 720)),
)

_CONFIG = """\
default_border none
default_floating_border none
focus_follows_mouse no
output HEADLESS-1 mode 1280x720 position 0 0 scale 1 background {pictures}/HEADLESS-1.png stretch
output HEADLESS-2 mode 1280x720 position 1280 0 scale 2 background {pictures}/HEADLESS-2.png stretch
seat seat0 hide_cursor {hide_cursor_ms}
"""


def _user() -> pwd.struct_passwd:
    """The unprivileged user sway runs as: the caller, or for root one made on first use."""
    if os.geteuid() != 0:
        return pwd.getpwuid(os.geteuid())
    try:
        return pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER],
                       check=True, capture_output=True)
        return pwd.getpwnam(USER)


def _write_png(picture: xh.Pixels, path: Path) -> None:
    subprocess.run(["convert", "-size", f"{picture.width}x{picture.height}", "-depth", "8", "rgba:-",
                    f"png:{path}"], input=picture.rgba, check=True, timeout=60)


@dataclass
class WaylandDesktop:
    runtime: Path  # sway's XDG_RUNTIME_DIR: its Wayland socket and its IPC socket
    socket: Path
    ipc: Path
    process: subprocess.Popen
    keyboard: subprocess.Popen
    wallpapers: dict[str, xh.Pixels]  # what each output shows with nothing over it
    outputs: tuple[Output, ...] = OUTPUTS
    _pointer: wp.VirtualPointer | None = None

    def env(self) -> dict[str, str]:
        """The environment of a Wayland client of this desktop (no session bus: see SessionBus)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "XAUTHORITY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(WAYLAND_DISPLAY=str(self.socket), SWAYSOCK=str(self.ipc), NO_AT_BRIDGE="1")
        return env

    def stop(self) -> None:
        try:
            if self._pointer is not None:
                self._pointer.close()
        finally:
            dt.stop_process(self.keyboard)
            dt.stop_process(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def tool(self, *argv: str, check: bool = True, timeout: float = 20.0, **options) -> subprocess.CompletedProcess:
        return subprocess.run(argv, env=self.env(), capture_output=True, check=check, timeout=timeout, **options)

    def swaymsg(self, *command: str) -> list | dict:
        return json.loads(self.tool("swaymsg", "-r", *command).stdout)

    def output(self, name: str) -> Output:
        return next(o for o in self.outputs if o.name == name)

    # --- input

    @property
    def pointer(self) -> wp.VirtualPointer:
        """The seat's pointer: a headless sway has none until a client makes a virtual one."""
        if self._pointer is None:
            extent = (max(o.x + o.width for o in self.outputs), max(o.y + o.height for o in self.outputs))
            self._pointer = wp.VirtualPointer(self.socket, extent)
        return self._pointer

    def pointer_to(self, x: int, y: int) -> None:
        """Moves the pointer to a point in the compositor's logical layout."""
        self.pointer.move_to(x, y)

    def key(self, name: str, modifiers: tuple[str, ...] = ()) -> None:
        """Presses and releases a key, by its keysym name, with modifiers (ctrl, shift, alt...) held."""
        held = [arg for modifier in modifiers for arg in ("-M", modifier)]
        let_go = [arg for modifier in reversed(modifiers) for arg in ("-m", modifier)]
        self.tool("wtype", *held, "-k", name, *let_go)

    # --- what the screen shows

    def differing_from_wallpapers(self) -> dict[str, int]:
        """For each output, how many of its pixels differ from its wallpaper."""
        return {o.name: self.shot(o.name).differing_pixels(self.wallpapers[o.name]) for o in self.outputs}

    def wait_for_wallpapers(self, timeout: float = 10.0) -> None:
        """Waits until every output shows its wallpaper alone: no window over it, the pointer hidden."""
        try:
            dt.wait_until(lambda: not any(self.differing_from_wallpapers().values()), timeout,
                          "the wallpapers alone on every output")
        except AssertionError as error:
            raise AssertionError(f"{error}: pixels that differ {self.differing_from_wallpapers()}") from None

    def shot(self, output: str) -> xh.Pixels:
        """The output's pixels as grim reads them."""
        return xh.decode_png(self.tool("grim", "-t", "png", "-l", "0", "-o", output, "-").stdout)


def _plug_in_keyboard(socket: Path) -> subprocess.Popen:
    """A keyboard on the seat for the desktop's whole life, as a real desktop has one. sway tells a
    surface that it has the keyboard when it gets the focus, but not again when the seat's first
    keyboard appears later: with only the short-lived keyboards of the wtype calls, an overlay that
    was given the focus before never hears a key. wtype keeps its keyboard while it sleeps."""
    env = {"PATH": "/usr/bin:/bin", "WAYLAND_DISPLAY": str(socket)}
    keyboard = subprocess.Popen(["wtype", "-s", str(2**31 - 1)], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    return keyboard


def _prepare(runtime: Path, user: pwd.struct_passwd) -> dict[str, xh.Pixels]:
    """sway's runtime folder with its configuration and the outputs' wallpapers, all the user's."""
    os.chown(runtime, user.pw_uid, user.pw_gid)
    runtime.chmod(0o700)
    pictures = runtime / "pictures"
    pictures.mkdir()
    wallpapers = {output.name: xh.noise_picture(*output.pixels, seed=seed) for seed, output in enumerate(OUTPUTS, 16)}
    for name, picture in wallpapers.items():
        _write_png(picture, pictures / f"{name}.png")
    (runtime / "config").write_text(_CONFIG.format(pictures=pictures, hide_cursor_ms=HIDE_CURSOR_MS))
    for path in (pictures, *pictures.iterdir(), runtime / "config"):
        os.chown(path, user.pw_uid, user.pw_gid)
    return wallpapers


def start_wayland_desktop() -> WaylandDesktop:
    """Starts sway headless with the two OUTPUTS, each showing a picture of random pixels."""
    user = _user()
    runtime = Path(tempfile.mkdtemp(prefix="glintra-sway-"))
    try:
        wallpapers = _prepare(runtime, user)
    except BaseException:
        shutil.rmtree(runtime, ignore_errors=True)
        raise

    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(runtime), "XDG_RUNTIME_DIR": str(runtime),
        "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
        "WLR_HEADLESS_OUTPUTS": str(len(OUTPUTS)),
    }
    as_user = ["runuser", "-u", user.pw_name, "--"] if os.geteuid() == 0 else []
    process = subprocess.Popen(
        [*as_user, "sway", "--config", str(runtime / "config")],
        env=env, stdout=subprocess.DEVNULL, stderr=open(runtime / "sway.log", "wb"), start_new_session=True,
    )
    keyboard = None
    try:
        def sockets() -> tuple[Path, Path] | None:
            if process.poll() is not None:
                raise AssertionError(f"sway ended: {(runtime / 'sway.log').read_text(errors='replace')[-2000:]}")
            wayland = [p for p in runtime.glob("wayland-*") if not p.name.endswith(".lock")]
            ipc = list(runtime.glob("sway-ipc.*.sock"))
            return (wayland[0], ipc[0]) if wayland and ipc else None

        socket, ipc = dt.wait_until(sockets, 20, "sway's sockets")
        keyboard = _plug_in_keyboard(socket)
        desktop = WaylandDesktop(runtime, socket, ipc, process, keyboard, wallpapers)

        def laid_out() -> bool:
            found = {o["name"]: o for o in desktop.swaymsg("-t", "get_outputs") if o.get("active")}
            return all(
                o.name in found
                and (found[o.name]["rect"]["x"], found[o.name]["rect"]["y"], found[o.name]["rect"]["width"],
                     found[o.name]["rect"]["height"], found[o.name]["scale"]) == (o.x, o.y, o.width, o.height, o.scale)
                for o in OUTPUTS
            )

        dt.wait_until(laid_out, 20, "sway to lay out its outputs")
        # The pointer too is there before any program: a seat that gains its first pointer while a
        # surface is already under the cursor may not tell that surface about it.
        desktop.pointer.move_to(0, 0)
        for kind in ("keyboard", "pointer"):
            dt.wait_until(lambda: any(device["type"] == kind for seat in desktop.swaymsg("-t", "get_seats")
                                      for device in seat["devices"]), 20, f"a {kind} on the seat")
        desktop.wait_for_wallpapers(20)
    except BaseException:
        if keyboard is not None:
            dt.stop_process(keyboard)
        dt.stop_process(process)  # ends the pointer's connection with it
        shutil.rmtree(runtime, ignore_errors=True)
        raise
    return desktop
