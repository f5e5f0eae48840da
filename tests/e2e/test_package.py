"""The program as a user installs it: `make install` into a staging folder, and the Debian package
of `make deb` installed with apt into a bare Debian 12 system (package_root.py), never on this
machine. Both copies start under the test desktop and find their web-process helper from where
they are; the package's copy takes a full-screen capture and turns on launch at login for itself,
and the package is removed again.

The bare system is downloaded once, and each run downloads the package's dependencies into it:
these tests run only with --package (make test-package).
"""

from __future__ import annotations

import os
import re
import stat
import struct
import subprocess
from pathlib import Path
from typing import Callable, Iterable, Iterator, Mapping

import pytest

import capture_helpers as ch
import desktop as dt
import package_root as pr
import screen_capture as sc
from overlay_pages import page_with_label
from page_devtools import Page

pytestmark = pytest.mark.package

APP_ID = dt.IDENTIFIER
HELPER = "lib/glintra/webext/libglintra_webext.so"
# What an install puts under its prefix, with the permissions of each file.
INSTALLED = {
    "bin/glintra": 0o755,
    "lib/glintra/libglintra-program.so": 0o644,
    HELPER: 0o644,
    f"share/applications/{APP_ID}.desktop": 0o644,
    f"share/metainfo/{APP_ID}.metainfo.xml": 0o644,
    **{f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png": 0o644 for size in (32, 128, 256)},
}
HELPER_MISSING = re.compile(r"the web-process helper was not found")
# What the Debian package holds besides: whose work it is and under which terms, and what changed.
PACKAGE_DOCS = {"share/doc/glintra/copyright", "share/doc/glintra/changelog.gz"}


def make(*args: str) -> str:
    done = subprocess.run(["make", "--no-print-directory", *args], cwd=dt.REPO, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, f"make {' '.join(args)} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def files_under(root: Path) -> dict[str, int]:
    """Every file below root (folders left out), with its permission bits."""
    return {str(path.relative_to(root)): stat.S_IMODE(path.lstat().st_mode)
            for path in root.rglob("*") if not path.is_dir()}


def png_size(path: Path) -> tuple[int, int]:
    return struct.unpack(">II", path.read_bytes()[16:24])


def helpers_mapped(glintra: ch.Glintra) -> set[str]:
    """The web-process helpers that the program's processes have loaded, by path."""
    found = set()
    for pid in glintra.pids():
        try:
            maps = Path(f"/proc/{pid}/maps").read_text()
        except OSError:
            continue
        found.update(re.findall(r"(/\S*/libglintra_webext\.so)$", maps, re.M))
    return found


def wait_for_single_instance_name(session_bus: dt.SessionBus, program: dt.Program) -> None:
    # The program, or in the bare root the program that bwrap started.
    dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) in program.pids(), 15,
                  "the single-instance name")


def start_with_settings_page(launch, session_bus: dt.SessionBus, program: str) -> tuple[ch.Glintra, Page]:
    """Starts `program`, opens its settings window with a second launch of the same program, and
    gives its page: a page always runs in a web process, which then has the helper loaded."""
    glintra = ch.started(launch, program=program)
    wait_for_single_instance_name(session_bus, glintra.program)
    assert launch(program=program, unset=("WEBKIT_INSPECTOR_HTTP_SERVER",)).wait_exit(timeout=15) == 0
    return glintra, page_with_label(glintra.inspector, "settings", timeout=30)


def test_install_puts_exactly_the_expected_files_and_uninstall_takes_them_away(tmp_path, launch, session_bus):
    stage = tmp_path / "stage"
    make("install", f"DESTDIR={stage}")
    prefix = stage / "usr" / "local"
    assert files_under(stage) == {f"usr/local/{path}": mode for path, mode in INSTALLED.items()}
    for size in (32, 128, 256):
        assert png_size(prefix / f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png") == (size, size)

    # The staged copy runs where it lies: it finds its helper relative to itself.
    glintra, page = start_with_settings_page(launch, session_bus, str(prefix / "bin" / "glintra"))
    page.close()
    dt.wait_until(lambda: helpers_mapped(glintra), 15, "a web process with the helper")
    assert helpers_mapped(glintra) == {str(prefix / HELPER)}
    assert not HELPER_MISSING.search(glintra.stdout), glintra.stdout
    glintra.stop()

    make("uninstall", f"DESTDIR={stage}")
    assert files_under(stage) == {}
    assert not (prefix / "lib" / "glintra").exists()


# ---------------------------------------------------------------- the Debian package


def known_pixels_of(picture: Path, left: int, top: int, width: int, height: int) -> bytes:
    return subprocess.run(["convert", str(picture), "-crop", f"{width}x{height}+{left}+{top}", "-depth", "8",
                           "rgb:-"], capture_output=True, check=True, timeout=60).stdout


@pytest.fixture
def root() -> Iterator[pr.Root]:
    """A fresh copy of a bare Debian 12 root; after the test it is gone and nothing stays mounted."""
    pr.clear_leftovers()
    with pr.fresh_root() as fresh:
        yield fresh
    assert pr.leftovers() == []


@pytest.fixture
def launch_in_root(root: pr.Root, glintra_env: dict[str, str], home) -> Iterator[Callable[..., dt.Program]]:
    """Like launch, for the program installed in the root: it runs there as the user, on this
    desktop and session bus, with the test's home folder."""
    started: list[dt.Program] = []
    # The session bus's socket is a file of this machine's /tmp, seen at its place inside.
    bus = re.match(r"unix:path=([^,]+)", glintra_env["DBUS_SESSION_BUS_ADDRESS"])
    binds = [home.root, *([Path(bus[1])] if bus else [])]

    def start(*args: str, env: Mapping[str, str] | None = None, unset: Iterable[str] = (),
              program: str = "glintra") -> dt.Program:
        inside = {name: value for name, value in {**glintra_env, **(env or {})}.items() if name not in unset}
        argv = root.wrap([program, *args], inside, binds=binds)
        started.append(dt.Program(argv, os.environ, cwd=home.root))
        return started[-1]

    yield start
    for running in started:
        running.stop()


def test_the_debian_package_installs_on_a_bare_debian_captures_and_is_removed(screen, session_bus, home, root,
                                                                             launch_in_root):
    package = Path(make("deb").strip().splitlines()[-1])
    fields = subprocess.run(["dpkg-deb", "-f", str(package), "Package", "Version", "Depends"],
                            capture_output=True, text=True, check=True).stdout
    control = dict(line.split(": ", 1) for line in fields.splitlines())
    depends = [d.strip().split(" ")[0] for d in control["Depends"].split(",")]
    # The libraries the program links, found by dpkg-shlibdeps, and the command it runs.
    assert {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6", "xdg-utils"} <= set(depends), depends
    # Debian's checker finds no error in it (a missing copyright file or changelog is one).
    checked = subprocess.run(["lintian", "--fail-on", "error", str(package)], capture_output=True, text=True,
                             timeout=300)
    assert checked.returncode == 0, checked.stdout + checked.stderr

    # Installed with apt on a system that has nothing else, without recommended packages: its
    # Depends alone must bring everything the program needs.
    inside = f"/tmp/{package.name}"
    root.apt_get("update")
    root.apt_get("install", "--no-install-recommends", inside, binds=[(package, inside)])
    assert root.run(["dpkg-query", "-W", "-f=${Version}", "glintra"], "dpkg-query") == control["Version"]
    listed = root.run(["dpkg-query", "-L", "glintra"], "dpkg-query").split()
    assert {path for path in listed if root.path(path).is_file()} == {f"/usr/{path}" for path in
                                                                       [*INSTALLED, *PACKAGE_DOCS]}

    # The answers of the installed command, found on the PATH as the desktop entry's Exec finds it.
    version = launch_in_root("--version")
    assert (version.wait_exit(timeout=30), version.stdout) == (0, f"Glintra {control['Version']}\n"), version.stderr

    glintra, page = start_with_settings_page(launch_in_root, session_bus, "glintra")
    try:
        # Launch at login, turned on by the installed program, starts the installed program.
        answer = page.evaluate("window.__SHELL__.invoke('set_settings', { settings: { launchAtLogin: true } })")
        assert answer["launchAtLogin"] is True
    finally:
        page.close()
    entry = (home.root / ".config" / "autostart" / "Glintra.desktop").read_text()
    assert "\nExec=/usr/bin/glintra \n" in entry

    # A full-screen capture asked for by a second launch, saved as the screen shows it.
    wait_for_single_instance_name(session_bus, glintra.program)
    second = launch_in_root("--capture", "fullscreen")
    assert second.wait_exit(timeout=15) == 0, second.stderr
    assert not ch.START.search(second.stdout), "the second launch started a program of its own"
    glintra.wait_for_stdout(ch.CAPTURED)
    [picture] = ch.written_images(ch.picture_folder(home))
    assert png_size(picture) == (screen.width, screen.height)
    assert known_pixels_of(picture, 250, 260, 4, 2) == sc.known_region(250, 260, 4, 2)
    dt.wait_until(lambda: [entry["path"] for entry in ch.history(home)] == [str(picture)], 10,
                  "the capture's history entry")
    # The web processes load the helper the package installed (nothing else is in the root).
    assert [path.endswith(f"/usr/{HELPER}") for path in helpers_mapped(glintra)] == [True]
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
    assert not HELPER_MISSING.search(glintra.stdout), glintra.stdout
    glintra.stop()

    root.apt_get("remove", "--purge", "glintra")
    assert "\nPackage: glintra\n" not in root.path("/var/lib/dpkg/status").read_text()
    assert [path for path in INSTALLED if root.path(f"/usr/{path}").exists()] == []
    assert not root.path("/usr/lib/glintra").exists()
