"""A desktop of our own for end-to-end runs, and the tools the tests drive it with.

Everything here talks to real programs: an X server, the openbox window manager, a private
D-Bus session bus, xdotool, xclip and ImageMagick's import. The benchmark script uses it too.
"""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Iterator, Mapping, TypeVar

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
IDENTIFIER = "dev.glintra.glintra"
PRODUCT = "Glintra"
SINGLE_INSTANCE_NAME = IDENTIFIER.replace("-", "_") + ".SingleInstance"
SINGLE_INSTANCE_PATH = "/" + SINGLE_INSTANCE_NAME.replace(".", "/")
SINGLE_INSTANCE_INTERFACE = "org.SingleInstance.DBus"

T = TypeVar("T")


def as_root() -> list[str]:
    """The prefix of a command that needs root: none for root, sudo without a prompt for another
    user (`make test` asked for sudo's password, if any, at its start and keeps it fresh)."""
    return [] if os.geteuid() == 0 else ["sudo", "--non-interactive"]


def root_unavailable() -> str | None:
    """Why a command that needs root cannot run here, or None when it can."""
    if os.geteuid() == 0:
        return None
    if shutil.which("sudo") is None:
        return "needs root: run the tests as root, or as a user who may use sudo (sudo is not installed)"
    if subprocess.run(["sudo", "--non-interactive", "true"], capture_output=True).returncode != 0:
        return "needs root: run the tests as root, or through `make test`, which asks for sudo's password"
    return None


def binary() -> Path:
    """The program under test: $GLINTRA_BINARY, else build/glintra of this checkout."""
    return Path(os.environ.get("GLINTRA_BINARY", REPO / "build" / "glintra"))


def session_env(display_env: Mapping[str, str], home_env: Mapping[str, str], bus_address: str,
                session_type: str) -> dict[str, str]:
    """The environment of a program started by hand in a desktop session: the display's, without what
    the machine's own session would add, with its home folders and session bus."""
    env = dict(display_env)
    for inherited in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "APPIMAGE"):
        env.pop(inherited, None)
    env.update(home_env)
    env.update(DBUS_SESSION_BUS_ADDRESS=bus_address, XDG_SESSION_TYPE=session_type, LANG="C.UTF-8")
    return env


def wait_until(probe: Callable[[], T], timeout: float, what: str, interval: float = 0.05) -> T:
    """Polls probe until it gives a truthy value and returns it; fails with `what` on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------- processes


def _children_by_parent() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields start after the last ")".
        fields = stat[stat.rindex(")") + 2 :].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def process_tree(pid: int) -> list[int]:
    """pid and all its living descendants (web processes included)."""
    children = _children_by_parent()
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        if Path(f"/proc/{current}").exists():
            tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def web_processes(pid: int) -> list[int]:
    """The web processes (WebKit's) among pid's living descendants."""
    found = []
    for member in process_tree(pid):
        try:
            # The kernel cuts command names to 15 characters: "WebKitWebProces".
            if Path(f"/proc/{member}/comm").read_text().startswith("WebKitWebProc"):
                found.append(member)
        except OSError:
            pass  # ended while we looked
    return found


@contextlib.contextmanager
def web_processes_stopped(pid: int) -> Iterator[None]:
    """Stops pid's web processes (every page of it then stands still: no timer, no frame), and lets
    them go on at the end."""
    stopped = web_processes(pid)
    assert stopped, "no web process to stop"
    for member in stopped:
        os.kill(member, signal.SIGSTOP)
    try:
        yield
    finally:
        for member in stopped:
            os.kill(member, signal.SIGCONT)


def memory_kib(pid: int) -> dict[str, int]:
    """The KiB figures of /proc/<pid>/smaps_rollup (Rss, Pss, Pss_Anon, ...); none once it has ended."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return {}
    return {key: int(value) for key, value in re.findall(r"^(\w+):\s+(\d+) kB", text, re.M)}


def tree_memory_kib(pid: int) -> tuple[int, int]:
    """(RSS, PSS) in KiB summed over the process tree, from /proc/<pid>/smaps_rollup."""
    figures = [memory_kib(member) for member in process_tree(pid)]
    return sum(f.get("Rss", 0) for f in figures), sum(f.get("Pss", 0) for f in figures)


def tree_held_kib(pid: int) -> int:
    """The memory of the process tree the kernel cannot reclaim, in KiB: its share of anonymous and
    shared memory pages (Pss_Anon + Pss_Shmem), which only the processes can give back. Unlike the
    PSS, it does not count clean file pages (code, read-only data), which the kernel drops itself
    when it needs the memory."""
    figures = [memory_kib(member) for member in process_tree(pid)]
    return sum(f.get("Pss_Anon", 0) + f.get("Pss_Shmem", 0) for f in figures)


def stop_process(process: subprocess.Popen, grace: float = 3.0) -> None:
    """Ends a process started in a session of its own, with its whole group and its descendants."""
    stragglers = process_tree(process.pid) if process.poll() is None else []
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    # A descendant that left the group (a web process starting its own session) goes too.
    for pid in stragglers:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Program:
    """A running program whose standard output and error are collected while it runs."""

    def __init__(self, argv: list[str], env: Mapping, cwd: Path | None = None):
        self.argv = argv
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(
            argv,
            env=dict(env),
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        self._lock = threading.Lock()
        self._out = bytearray()
        self._err = bytearray()
        # When each stretch of standard output arrived, to time a record from the spawn.
        self._arrivals: list[tuple[int, float]] = []
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self._out, self._arrivals), daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self._err, None), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, sink: bytearray, arrivals: list | None) -> None:
        for chunk in iter(lambda: stream.read1(65536), b""):
            now = time.monotonic()
            with self._lock:
                sink.extend(chunk)
                if arrivals is not None:
                    arrivals.append((len(sink), now))

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def stdout(self) -> str:
        with self._lock:
            return self._out.decode("utf-8", "replace")

    @property
    def stderr(self) -> str:
        with self._lock:
            return self._err.decode("utf-8", "replace")

    def running(self) -> bool:
        return self.process.poll() is None

    def pids(self) -> list[int]:
        return process_tree(self.pid) if self.running() else []

    def wait_for_stdout(self, pattern: re.Pattern, timeout: float = 30.0) -> re.Match:
        """The first match of pattern on standard output; fails early if the program ends first."""

        def probe():
            found = pattern.search(self.stdout)
            if not found and not self.running():
                raise AssertionError(
                    f"{self.argv[0]} ended with status {self.process.returncode} before "
                    f"{pattern.pattern!r} appeared\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"
                )
            return found

        return wait_until(probe, timeout, f"{pattern.pattern!r} on standard output")

    def seconds_until_stdout(self, match: re.Match) -> float:
        """Seconds from the spawn until the bytes of match (found in .stdout) had arrived."""
        end = len(self.stdout[: match.end()].encode())
        with self._lock:
            arrived = next(t for size, t in self._arrivals if size >= end)
        return arrived - self.started_at

    def wait_exit(self, timeout: float) -> int:
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.argv[0]} still runs after {timeout:.1f} s") from None
        finally:
            for reader in self._readers:
                reader.join(timeout=2)

    def stop(self) -> None:
        stop_process(self.process)
        for reader in self._readers:
            reader.join(timeout=2)


def wait_for_file_match(path: Path, pattern: re.Pattern, timeout: float = 30.0) -> re.Match:
    """The first match of pattern in a file that may not exist yet."""

    def probe():
        try:
            return pattern.search(path.read_text(errors="replace"))
        except FileNotFoundError:
            return None

    return wait_until(probe, timeout, f"{pattern.pattern!r} in {path}")


# ---------------------------------------------------------------- home folders


@dataclass
class Home:
    """A user's home folder with the XDG folders inside it."""

    root: Path

    @property
    def data(self) -> Path:
        return self.root / ".local" / "share"

    @property
    def config(self) -> Path:
        return self.root / ".config"

    @property
    def cache(self) -> Path:
        return self.root / ".cache"

    @property
    def runtime(self) -> Path:
        return self.root / "runtime"

    @property
    def app_data(self) -> Path:
        return self.data / IDENTIFIER

    @property
    def log_dir(self) -> Path:
        return self.app_data / "logs"

    @property
    def log_file(self) -> Path:
        return self.log_dir / f"{PRODUCT}.log"

    @property
    def settings_file(self) -> Path:
        return self.app_data / "settings.json"

    def env(self) -> dict[str, str]:
        return {
            "HOME": str(self.root),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
        }


def make_home(root: Path) -> Home:
    home = Home(root)
    for folder in (home.data, home.config, home.cache, home.runtime):
        folder.mkdir(parents=True, exist_ok=True)
    home.runtime.chmod(stat.S_IRWXU)  # GLib warns about a runtime folder others may enter
    return home



# ---------------------------------------------------------------- X display and window manager


def _display_taken(number: int) -> bool:
    return Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists()


def _lock_holder(number: int) -> int | None:
    try:
        return int(Path(f"/tmp/.X{number}-lock").read_text().strip())
    except (OSError, ValueError):
        return None


def free_display_numbers(first: int = 100, last: int = 599) -> Iterable[int]:
    # Start from a spot that depends on our pid, so that engineers running tests side by side
    # rarely race for the same number; Xvfb's own lock settles the races that remain.
    span = last - first + 1
    offset = os.getpid() % span
    for step in range(span):
        number = first + (offset + step) % span
        if not _display_taken(number):
            yield number


def _x_env(display: str) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XAUTHORITY")}
    env["DISPLAY"] = display
    return env


def _x_answers(display: str) -> bool:
    return (
        subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTED"],
            env=_x_env(display),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        ).returncode
        == 0
    )


@dataclass
class Desktop:
    """An X display with a window manager on it."""

    display: str
    width: int
    height: int
    processes: list[subprocess.Popen] = field(default_factory=list)
    monitors: list[tuple[int, int, int, int]] = field(default_factory=list)  # x, y, width, height
    scratch: Path | None = None  # the server's own files, removed with it

    def env(self) -> dict[str, str]:
        """The environment a desktop program of this display gets (no session bus: see SessionBus)."""
        env = _x_env(self.display)
        env.update(NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def stop(self) -> None:
        for process in reversed(self.processes):
            stop_process(process)
        self.processes.clear()
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)

    # --- tools

    def tool(self, *argv: str, check: bool = True, timeout: float = 20.0) -> subprocess.CompletedProcess:
        return subprocess.run(
            argv, env=_x_env(self.display), capture_output=True, check=check, timeout=timeout
        )

    def search_windows(self, *criteria: str) -> list[int]:
        """The windows `xdotool search` finds with these criteria. It walks the whole window tree and
        ends with an X error, finding nothing, when a window closes under it (a toast, a menu of
        another program): it searches again then."""
        for _ in range(50):
            done = self.tool("xdotool", "search", *criteria, check=False)
            if b"X Error" not in done.stderr:
                return [int(window) for window in done.stdout.split()]
        raise AssertionError(f"xdotool search {' '.join(criteria)} failed each time: {done.stderr.decode()}")

    def visible_windows(self, pids: Iterable[int]) -> list[int]:
        """Viewable windows whose _NET_WM_PID is one of pids (GTK sets it on every top-level)."""
        return [window for pid in pids for window in self.search_windows("--onlyvisible", "--pid", str(pid))]

    def windows_titled(self, pids: Iterable[int], title: str) -> list[int]:
        """Viewable windows of pids with this title. A window that closes while it is looked at (a
        toast closes itself) is left out."""
        found = []
        for window in self.visible_windows(pids):
            done = self.tool("xdotool", "getwindowname", str(window), check=False)
            if done.returncode == 0 and done.stdout.decode().rstrip("\n") == title:
                found.append(window)
        return found

    def window_title(self, window: int) -> str:
        return self.tool("xdotool", "getwindowname", str(window)).stdout.decode().rstrip("\n")

    def window_geometry(self, window: int) -> tuple[int, int, int, int]:
        """x, y, width, height of a window on the screen."""
        text = self.tool("xwininfo", "-id", str(window)).stdout.decode()
        value = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", text).group(1))  # noqa: E731
        return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")

    def focused_window(self) -> int | None:
        done = self.tool("xdotool", "getwindowfocus", check=False)
        return int(done.stdout) if done.returncode == 0 and done.stdout.strip().isdigit() else None

    def activate(self, window: int, timeout: float = 15.0) -> None:
        """Activates a window and returns once it has the keyboard focus, so that keys pressed next
        reach it: the window manager's activation comes first, the focus may follow a moment later."""
        self.tool("xdotool", "windowactivate", "--sync", str(window))
        wait_until(lambda: self.focused_window() == window, timeout, f"window {window} to have the keyboard focus")

    def key(self, *keys: str) -> None:
        self.tool("xdotool", "key", "--clearmodifiers", *keys)

    def screenshot(self, path: Path) -> Path:
        self.tool("import", "-window", "root", str(path))
        return path

    def clipboard(self, target: str = "image/png") -> bytes | None:
        """The CLIPBOARD selection in the given target, or None when nobody offers it."""
        done = self.tool("xclip", "-selection", "clipboard", "-t", target, "-o", check=False)
        return done.stdout if done.returncode == 0 else None


def _start_server(argv_for: Callable[[str], list[str]], started: float = 20.0) -> tuple[str, subprocess.Popen]:
    """Starts an X server on the first free display number that it manages to take."""
    for number in free_display_numbers():
        display = f":{number}"
        server = subprocess.Popen(
            argv_for(display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True
        )
        deadline = time.monotonic() + started
        while server.poll() is None and time.monotonic() < deadline:
            if _x_answers(display) and _lock_holder(number) in process_tree(server.pid):
                return display, server  # answered by our server, not by one that won the number
            time.sleep(0.05)
        stop_process(server)  # lost the race for this number, or too slow: try the next one
    raise RuntimeError("no free X display number")


_DUMMY_CONF = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 7680 4320
    EndSubSection
EndSection
"""


def _arrange_dummy_outputs(desktop: Desktop, width: int, height: int, count: int) -> None:
    """Lights `count` outputs of the dummy driver side by side, the first one primary."""
    mode = f"{width}x{height}"
    known = desktop.tool("xrandr").stdout.decode()
    if not re.search(rf"^\s+{mode}\s", known, re.M):
        modeline = desktop.tool("gtf", str(width), str(height), "60").stdout.decode()
        timings = re.search(r'Modeline\s+"[^"]+"\s+(.*)', modeline).group(1).split()
        desktop.tool("xrandr", "--newmode", mode, *timings)
    arrange = ["xrandr"]
    for index in range(count):
        output = f"DUMMY{index}"
        desktop.tool("xrandr", "--addmode", output, mode, check=False)  # fails harmlessly when present
        arrange += ["--output", output, "--mode", mode, "--pos", f"{index * width}x0"]
        if index == 0:
            arrange.append("--primary")
    desktop.tool(*arrange)
    desktop.monitors = [(index * width, 0, width, height) for index in range(count)]
    desktop.width, desktop.height = width * count, height


def start_desktop(width: int = 1920, height: int = 1080, monitors: int = 1,
                  server_args: tuple[str, ...] = ()) -> Desktop:
    """Starts an X server with `monitors` monitors of width x height side by side, and openbox.

    One monitor is an Xvfb screen. Several need Xorg with the dummy driver: Xvfb reports a single
    RandR monitor whatever its screen holds. server_args are added to the Xvfb command line.
    """
    if monitors == 1:
        display, server = _start_server(
            lambda d: ["Xvfb", d, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-ac", "-noreset",
                       *server_args]
        )
        desktop = Desktop(display, width, height, [server], monitors=[(0, 0, width, height)])
    else:
        scratch = Path(tempfile.mkdtemp(prefix="glintra-xorg-"))
        (scratch / "xorg.conf").write_text(_DUMMY_CONF)
        display, server = _start_server(
            lambda d: ["Xorg", d, "-config", str(scratch / "xorg.conf"), "-logfile", str(scratch / "Xorg.log"),
                       "-nolisten", "tcp", "-noreset", "-ac"]
        )
        desktop = Desktop(display, width, height, [server], scratch=scratch)
    try:
        if monitors > 1:
            _arrange_dummy_outputs(desktop, width, height, monitors)
        desktop.processes.append(
            subprocess.Popen(
                ["openbox"], env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True,
            )
        )

        def wm_ready() -> bool:
            done = desktop.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)
            return b"window id" in done.stdout

        wait_until(wm_ready, 15, "openbox to manage the display")
    except BaseException:
        desktop.stop()
        raise
    return desktop


# ---------------------------------------------------------------- D-Bus


@dataclass
class SessionBus:
    """A private session bus: one per test, so single-instance state never leaks across tests."""

    address: str
    process: subprocess.Popen
    folder: Path | None = None  # its configuration and service files, when it has its own
    services: tuple[str, ...] = ()  # the names of those services

    def stop(self) -> None:
        """Ends the bus, and the services of its own that it started on demand."""
        services = self.service_pids()
        stop_process(self.process)
        for pid in services:
            _end_pid(pid)
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)

    def service_pids(self) -> list[int]:
        """The processes of its own services that are running."""
        if self.process.poll() is not None:
            return []
        pids = set()
        for name in self.services:
            with contextlib.suppress(GLib.Error):
                if (pid := self.name_owner_pid(name)) is not None:
                    pids.add(pid)
        return sorted(pids)

    def connect(self) -> Gio.DBusConnection:
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def call(
        self,
        name: str,
        path: str,
        interface: str,
        method: str,
        parameters: GLib.Variant | None,
        reply_type: str | None = None,
        timeout_ms: int = 10000,
    ) -> GLib.Variant:
        """A method call that waits for its reply; a D-Bus error raises GLib.Error."""
        connection = self.connect()
        try:
            return connection.call_sync(
                name,
                path,
                interface,
                method,
                parameters,
                GLib.VariantType(reply_type) if reply_type else None,
                Gio.DBusCallFlags.NO_AUTO_START,
                timeout_ms,
                None,
            )
        finally:
            connection.close_sync(None)

    def name_owner_pid(self, name: str) -> int | None:
        """The process id of the connection that owns name, or None when nobody does."""
        bus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        try:
            owner = self.call(*bus, "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)").unpack()[0]
            return self.call(*bus, "GetConnectionUnixProcessID", GLib.Variant("(s)", (owner,)), "(u)").unpack()[0]
        except GLib.Error as error:
            if Gio.DBusError.get_remote_error(error) == "org.freedesktop.DBus.Error.NameHasNoOwner":
                return None
            raise


_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_session_bus(env: Mapping[str, str] | None = None, services: Iterable[str] | None = None) -> SessionBus:
    """A private session bus; env, when given, is the environment the services it starts on demand
    get, else the test run's own. Those services are the machine's (its D-Bus service folders), or
    with `services` only the named ones among them (none for an empty list)."""
    argv = ["dbus-daemon", "--nofork", "--nopidfile", "--address=unix:tmpdir=/tmp", "--print-address=1"]
    if services is None:
        argv.append("--session")
    else:
        folder = Path(tempfile.mkdtemp(prefix="glintra-bus-"))
        for name in services:
            (folder / f"{name}.service").symlink_to(Path("/usr/share/dbus-1/services") / f"{name}.service")
        (folder / "bus.conf").write_text(_BUS_CONFIG.format(services=folder))
        argv.append(f"--config-file={folder / 'bus.conf'}")
    process = subprocess.Popen(
        argv,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        env=dict(env) if env is not None else None,
        start_new_session=True,
    )
    address = process.stdout.readline().decode().strip()
    if not address:
        stop_process(process)
        raise RuntimeError("dbus-daemon gave no address")
    if services is None:
        return SessionBus(address, process)
    return SessionBus(address, process, folder, tuple(services))


def _end_pid(pid: int, grace: float = 3.0) -> None:
    """Ends a process that is not our child: SIGTERM, and SIGKILL when it outlives the grace."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if not Path(f"/proc/{pid}").exists() or _is_zombie(pid):
            return
        time.sleep(0.05)
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)


def _is_zombie(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True
