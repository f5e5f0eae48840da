"""The program as a user installs it: `make install` into a staging folder, and the Debian package
of `make deb` installed on this machine with apt-get. Both copies start under the test desktop and
find their web-process helper from where they are; the package's copy takes a full-screen capture
and turns on launch at login for itself, and the package is removed again, whatever happens.

These tests change the machine: they run only with --package (make test-package).
"""

from __future__ import annotations

import fcntl
import os
import re
import stat
import struct
import subprocess
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator

import pytest

import capture_helpers as ch
import desktop as dt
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


def start_with_settings_page(launch, session_bus: dt.SessionBus, program: str) -> tuple[ch.Glintra, Page]:
    """Starts `program`, opens its settings window with a second launch of the same program, and
    gives its page: a page always runs in a web process, which then has the helper loaded."""
    glintra = ch.started(launch, program=program)
    dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == glintra.pid, 15,
                  "the single-instance name")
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


def installed_version() -> str | None:
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "glintra"],
                          capture_output=True, text=True)
    status, _, version = done.stdout.partition(" ")
    return version if done.returncode == 0 and status == "installed" else None


def apt_get(*args: str, cwd: Path | None = None) -> None:
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    done = subprocess.run(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, f"apt-get {' '.join(args)} failed:\n{done.stdout}\n{done.stderr}"


@contextmanager
def machine_package_lock() -> Iterator[None]:
    """One package test at a time on this machine: two would install and remove under each other."""
    with open("/tmp/glintra-package-test.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def test_the_debian_package_installs_captures_and_is_removed(desktop, launch, session_bus, home):
    with machine_package_lock():
        package = Path(make("deb").strip().splitlines()[-1])
        fields = subprocess.run(["dpkg-deb", "-f", str(package), "Package", "Version", "Depends"],
                                capture_output=True, text=True, check=True).stdout
        control = dict(line.split(": ", 1) for line in fields.splitlines())
        depends = [d.strip().split(" ")[0] for d in control["Depends"].split(",")]
        # The libraries the program links, found by dpkg-shlibdeps, and the command it runs.
        assert {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6", "xdg-utils"} <= set(depends), depends

        try:
            apt_get("install", f"./{package.name}", cwd=package.parent)
            assert installed_version() == control["Version"]
            listed = subprocess.run(["dpkg-query", "-L", "glintra"], capture_output=True, text=True,
                                    check=True).stdout.split()
            assert {path for path in listed if Path(path).is_file()} == {f"/usr/{path}" for path in INSTALLED}

            # The answers of the installed command, found on the PATH as the desktop entry's Exec finds it.
            version = subprocess.run(["glintra", "--version"], capture_output=True, text=True, timeout=10)
            assert (version.returncode, version.stdout) == (0, f"Glintra {control['Version']}\n")

            glintra, page = start_with_settings_page(launch, session_bus, "glintra")
            try:
                # Launch at login, turned on by the installed program, starts the installed program.
                answer = page.evaluate("window.__SHELL__.invoke('set_settings', { settings: { launchAtLogin: true } })")
                assert answer["launchAtLogin"] is True
            finally:
                page.close()
            entry = (home.root / ".config" / "autostart" / "Glintra.desktop").read_text()
            assert "\nExec=/usr/bin/glintra \n" in entry

            ch.wait_hotkeys_held(desktop, [ch.FULLSCREEN_KEY], starting=glintra.program)
            desktop.key(ch.FULLSCREEN_KEY[0])
            glintra.wait_for_stdout(ch.CAPTURED)
            [picture] = ch.written_images(ch.picture_folder(home))
            assert png_size(picture) == (desktop.width, desktop.height)
            dt.wait_until(lambda: [entry["path"] for entry in ch.history(home)] == [str(picture)], 10,
                          "the capture's history entry")
            assert helpers_mapped(glintra) == {f"/usr/{HELPER}"}
            assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
            assert not HELPER_MISSING.search(glintra.stdout), glintra.stdout
            glintra.stop()

            apt_get("remove", "--purge", "glintra")
            assert installed_version() is None
            assert [f"/usr/{path}" for path in INSTALLED if Path(f"/usr/{path}").exists()] == []
            assert not Path("/usr/lib/glintra").exists()
        finally:
            if installed_version() is not None:
                apt_get("remove", "--purge", "glintra")
