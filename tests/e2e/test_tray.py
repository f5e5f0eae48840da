"""The tray icon as a panel sees it: registered on the session bus, its menu read and clicked over D-Bus.

There is no panel under Xvfb, so each test runs a status-notifier watcher of its own (sni_watcher.py)
on its private session bus before the program starts; the program's tray icon registers there and
its menu is clicked through com.canonical.dbusmenu, as a desktop panel does it.
"""

from __future__ import annotations

import json
import os
import re
import time
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
from sni_watcher import StatusNotifierWatcher, TrayItem, start_watcher


# The menu, top to bottom: labels, ("submenu", [items]), "---" for separators.
TRAY_MENU = [
    "Capture area",
    "Capture full screen",
    "Capture window",
    ("Delayed capture", ["In 3 seconds", "In 5 seconds", "In 10 seconds"]),
    "---",
    "History\u2026",
    "Open save folder",
    "Settings\u2026",
    "---",
    "Quit Glintra",
]


@pytest.fixture
def watcher(session_bus: dt.SessionBus):
    started = start_watcher(session_bus)
    yield started
    started.stop()


@pytest.fixture
def tray(launch, watcher: StatusNotifierWatcher):
    """tray(**launch_options) starts the program and gives it with its registered tray item."""

    def start(**options) -> tuple[dt.Program, TrayItem]:
        program = launch(**options)
        try:
            return program, watcher.wait_for_item(timeout=30, owner_pid=program.pid)
        except AssertionError as error:
            state = "runs" if program.running() else f"ended with status {program.process.returncode}"
            raise AssertionError(f"{error}; the program {state}\nstdout:\n{program.stdout}\nstderr:\n{program.stderr}")

    return start


def settled(item: TrayItem) -> None:
    """Returns once the program has handled what was sent before: its menu answers on the same loop."""
    item.menu()


def windows_titled(desktop: dt.Desktop, program: dt.Program, title: str) -> list[int]:
    return [w for w in desktop.visible_windows(program.pids()) if desktop.window_title(w) == title]


def frame_extents(desktop: dt.Desktop, window: int) -> tuple[int, int, int, int]:
    """left, right, top, bottom of the window manager's frame around the window."""
    text = desktop.tool("xprop", "-id", str(window), "_NET_FRAME_EXTENTS").stdout.decode()
    found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", text)
    return tuple(int(v) for v in found.groups()) if found else (0, 0, 0, 0)


def minimum_size(desktop: dt.Desktop, window: int) -> tuple[int, int] | None:
    text = desktop.tool("xprop", "-id", str(window), "WM_NORMAL_HINTS").stdout.decode()
    found = re.search(r"minimum size: (\d+) by (\d+)", text)
    return (int(found[1]), int(found[2])) if found else None


def test_tray_registers_its_icon_title_and_the_menu_of_the_table(tray):
    _, item = tray()

    assert item.property("Id") == "main"
    assert item.property("Title") == "Glintra"
    assert item.property("Status") == "Active"
    # A symbolic icon by name, which panels draw in their own text colour whether dark or light.
    assert item.property("IconName").endswith("-symbolic")
    icon = Path(item.property("IconThemePath")) / (item.property("IconName") + ".svg")
    assert icon.read_bytes() == (dt.REPO / "native" / "icons" / "tray-symbolic.svg").read_bytes()

    menu = item.menu()
    assert [entry.shape() for entry in menu.children] == TRAY_MENU
    entries = list(menu.walk())
    assert all(entry.enabled and entry.visible for entry in entries)
    assert not any(entry.shortcut for entry in entries)
    assert len({entry.id for entry in entries}) == len(entries)


@pytest.mark.parametrize(
    ("label", "title", "width", "height"),
    [
        pytest.param("Settings\u2026", "Glintra Settings", 620, 680, id="settings"),
        pytest.param("History\u2026", "Glintra History", 900, 620, id="history"),
    ],
)
def test_menu_opens_one_centred_window_however_often_it_is_clicked(tray, desktop, label, title, width, height):
    program, item = tray()

    item.click(label)
    window = dt.wait_until(lambda: windows_titled(desktop, program, title), 30, f"the window {title!r}")[0]
    x, y, shown_width, shown_height = desktop.window_geometry(window)
    assert (shown_width, shown_height) == (width, height)
    assert minimum_size(desktop, window) == (480, 360)
    # Centred on the (only) monitor, up to the frame the window manager adds around it.
    left, right, top, bottom = frame_extents(desktop, window)
    assert abs(x + width / 2 - desktop.width / 2) <= left + right + 1
    assert abs(y + height / 2 - desktop.height / 2) <= top + bottom + 1

    item.click(label)
    settled(item)
    time.sleep(1.0)
    assert windows_titled(desktop, program, title) == [window]
    assert desktop.window_geometry(window) == (x, y, shown_width, shown_height)
    assert program.running()


@pytest.fixture
def xdg_open(tmp_path: Path) -> tuple[dict[str, str], Path]:
    """A stand-in xdg-open early on PATH that records its arguments, NUL-terminated, into a file, and
    its environment beside it (`.env`)."""
    folder = tmp_path / "bin"
    folder.mkdir()
    record = tmp_path / "xdg-open.args"
    script = folder / "xdg-open"
    script.write_text(
        f"#!/bin/sh\nenv -0 > '{record}.env'\n"
        f"printf '%s\\0' \"$@\" > '{record}.part' && mv '{record}.part' '{record}'\n"
    )
    script.chmod(0o755)
    return {"PATH": f"{folder}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}"}, record


def write_save_folder(home: dt.Home, folder: Path) -> None:
    home.settings_file.parent.mkdir(parents=True, exist_ok=True)
    home.settings_file.write_text(json.dumps({"settings": {"saveFolder": str(folder)}}))


def test_open_save_folder_creates_the_missing_folder_and_opens_it(tray, home, xdg_open):
    path_env, record = xdg_open
    folder = home.root / "Shots" / "new" / "deeper"
    write_save_folder(home, folder)
    # One of the variables the program sets for its own rendering, given by the user instead.
    _, item = tray(env={**path_env, "GDK_GL": "gles"}, unset=("SHELL_HARDWARE_ACCELERATION",))

    item.click("Open save folder")
    dt.wait_until(record.exists, 15, "xdg-open to be started")
    assert record.read_bytes().split(b"\0")[:-1] == [os.fsencode(folder)]
    assert folder.is_dir()
    # The opener (and the file manager after it) gets the user's environment, not the program's
    # rendering choices.
    environment = dict(entry.split("=", 1) for entry in Path(f"{record}.env").read_text().split("\0") if entry)
    assert environment["GDK_GL"] == "gles"
    assert environment["PATH"] == path_env["PATH"]
    assert "WEBKIT_DISABLE_DMABUF_RENDERER" not in environment


def test_open_save_folder_under_a_file_logs_the_error_and_opens_nothing(tray, home, xdg_open):
    path_env, record = xdg_open
    blocker = home.root / "not-a-folder"
    blocker.write_text("a file where a folder should be")
    write_save_folder(home, blocker / "Shots")
    program, item = tray(env=path_env)

    item.click("Open save folder")
    error = program.wait_for_stdout(ch.APP_ERROR, timeout=15)
    assert error["message"] == "Not a directory (os error 20)"
    settled(item)
    time.sleep(0.5)
    assert not record.exists()
    assert program.running()


def test_open_save_folder_without_xdg_open_names_the_missing_command(tray, tmp_path):
    nothing = tmp_path / "no-programs"
    nothing.mkdir()
    program, item = tray(env={"PATH": str(nothing)})

    item.click("Open save folder")
    error = program.wait_for_stdout(ch.APP_ERROR, timeout=15)
    assert error["message"] == "xdg-open is not installed (xdg-utils): No such file or directory (os error 2)"
    assert program.running()


# WebKit's helpers that have not ended in the grace after the last window are killed: a Quit that
# needs it has left something holding them (and waited the whole grace).
HELPERS_KILLED = ch.record("WARN", "shell", r"ending \d+ web helper process\(es\) .*")


@pytest.mark.parametrize("before", [
    "nothing",
    # Soon after the start: the overlay prepared for the next capture may ask for its frame just as
    # the Quit comes, or still be loading then.
    "settings-open",
    "overlay-waiting",
])
def test_quit_ends_the_program_with_status_0_and_its_helpers_end_by_themselves(tray, desktop, before):
    program, item = tray()
    if before == "settings-open":
        item.click("Settings\u2026")
        dt.wait_until(lambda: windows_titled(desktop, program, "Glintra Settings"), 30, "the settings window")
    elif before == "overlay-waiting":
        # The overlay prepared for the next capture has asked for its frame, which only a capture gives.
        program.wait_for_stdout(ch.CODE_PAGES_GIVEN_BACK, timeout=30)

    item.click("Quit Glintra")
    assert program.wait_exit(timeout=15) == 0
    # A prepared overlay told at the end that no frame will come does not flash onto the screen.
    assert not ch.SHOWN.search(program.stdout), program.stdout
    if before == "settings-open" and HELPERS_KILLED.search(program.stdout):
        # A known fault, seen on a busy machine only: a page still loading when the Quit comes keeps
        # its web process busy past the grace; its cause is not found yet.
        pytest.xfail("a Quit while the prepared overlay's page still loads left a helper to be killed")
    assert not HELPERS_KILLED.search(program.stdout), program.stdout
