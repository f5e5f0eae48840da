"""A settings file the program cannot use, as a user meets it: one wrong value, a file that is not
JSON, an array, a folder or a FIFO in the file's place. The program starts on the defaults and says so, once,
in a toast and in the log with the reader's text; the file stays as the user left it, also when the
program quits; and the Settings window saves again, with the old file kept beside the new one."""

from __future__ import annotations

import json
import os
import re
import stat
from pathlib import Path
from typing import Callable

import pytest

import capture_helpers as ch
import desktop as dt
from overlay_pages import labelled_page
from sni_watcher import start_watcher
from settings_pages import SettingsWindow

TOAST = "Settings could not be read; defaults are in use"
BAD_COPY = re.compile(r"settings\.json\.bad-\d{8}T\d{6}(-\d+)?")
DEFAULT_PATTERN = "Glintra {YYYY-MM-DD} at {HH.mm.ss}"
NEW_PATTERN = "kept {HH}"
PATTERN_VALUE = "document.querySelector('input[aria-label=\"File name\"]')?.value ?? null"


def warning(text: str) -> re.Pattern:
    return ch.record("WARN", "glintra_lib", "settings could not be read, using the defaults: " + text)


# Each case damages the settings file the way a user or a crash might, and gives the warning's text
# (a regular expression) and a check that what the user had is still there, in the file or its copy.
def wrong_value(home: dt.Home) -> tuple[str, Callable[[Path], None]]:
    # A number written as text; the folder and the format beside it are the user's own.
    content = ch.write_settings(home, saveFolder=str(home.root / "MyShots"), jpgQuality="90", format="jpg")
    return re.escape('invalid type: string "90", expected u8'), lambda kept: same_bytes(kept, content)


def not_json(home: dt.Home) -> tuple[str, Callable[[Path], None]]:
    content = b'{\n  "settings": {\n    "format": "jpg",\n'
    write(home, content)
    return re.escape(str(home.settings_file)) + " is not valid JSON: .+", lambda kept: same_bytes(kept, content)


def array(home: dt.Home) -> tuple[str, Callable[[Path], None]]:
    content = b'[{"settings": {"format": "jpg"}}]'
    write(home, content)
    return re.escape(str(home.settings_file)) + " does not hold a JSON object but array", lambda kept: same_bytes(
        kept, content)


def folder(home: dt.Home) -> tuple[str, Callable[[Path], None]]:
    home.settings_file.mkdir(parents=True)
    (home.settings_file / "notes.txt").write_bytes(b"mine")

    def kept_whole(kept: Path) -> None:
        assert kept.is_dir(), kept
        same_bytes(kept / "notes.txt", b"mine")

    return re.escape(f"cannot read {home.settings_file}: Is a directory (os error 21)"), kept_whole


def fifo(home: dt.Home) -> tuple[str, Callable[[Path], None]]:
    # A reader that opened it would wait for a writer for ever.
    home.app_data.mkdir(parents=True, exist_ok=True)
    os.mkfifo(home.settings_file)

    def kept_as_it_is(kept: Path) -> None:
        assert stat.S_ISFIFO(kept.lstat().st_mode), kept

    return re.escape(f"cannot read {home.settings_file}: it is not a regular file"), kept_as_it_is


def write(home: dt.Home, content: bytes) -> None:
    home.app_data.mkdir(parents=True, exist_ok=True)
    home.settings_file.write_bytes(content)


def same_bytes(path: Path, content: bytes) -> None:
    assert path.is_file(), path
    assert path.read_bytes() == content


def bad_copies(home: dt.Home) -> list[Path]:
    return sorted(p for p in home.app_data.iterdir() if p.name.startswith("settings.json."))


def started_on_defaults(launch, damage) -> tuple[ch.Glintra, Callable[[Path], None]]:
    """Starts the program on a damaged file; it warns with the reader's text and shows the toast."""
    text, check = damage
    glintra = ch.started(launch)
    glintra.wait_for_stdout(warning(text), timeout=20)
    ch.wait_for_toast(glintra, TOAST)
    return glintra, check


@pytest.mark.parametrize("damage", [wrong_value, not_json, array, folder, fifo],
                         ids=lambda f: f.__name__.replace("_", "-"))
def test_the_settings_window_saves_again_and_the_unreadable_file_is_kept(desktop, launch, session_bus, home, damage):
    glintra, check = started_on_defaults(launch, damage(home))
    # Nothing was written over what the user had.
    check(home.settings_file)
    assert bad_copies(home) == []

    ch.wait_hotkeys_held(desktop, ch.DEFAULT_KEYS, starting=glintra)
    ch.second_launch(launch, session_bus, glintra)
    # The toast may still be up beside it.
    [window] = dt.wait_until(lambda: desktop.windows_titled(glintra.pids(), "Glintra Settings"), 20,
                             "the settings window")
    page = labelled_page(glintra.inspector, lambda label: label == "settings", "the settings page")[1]
    try:
        view = SettingsWindow(glintra, desktop, window, page)
        # The form shows the defaults in use, and the user's change is saved.
        assert dt.wait_until(lambda: page.evaluate(PATTERN_VALUE), 20, "the form") == DEFAULT_PATTERN
        view.focus()
        view.click("File name")
        desktop.key("ctrl+a")
        desktop.tool("xdotool", "type", "--delay", "30", NEW_PATTERN)
        dt.wait_until(lambda: page.evaluate(PATTERN_VALUE) == NEW_PATTERN, 10, "the typed pattern")
        view.click("Save")
        dt.wait_until(lambda: view.footer() == "Settings saved", 15, "the saved status")
    finally:
        page.close()

    stored = json.loads(home.settings_file.read_text())["settings"]
    assert (stored["fileNamePattern"], stored["format"]) == (NEW_PATTERN, "png")
    # What the user had sits beside it, whole, and the move is in the log.
    [kept] = bad_copies(home)
    assert BAD_COPY.fullmatch(kept.name), kept.name
    check(kept)
    assert ch.record("WARN", "store", f"kept {re.escape(str(home.settings_file))} as {re.escape(str(kept))} "
                     "before writing it anew").search(glintra.stdout), glintra.stdout
    assert ch.count(glintra, warning(".*")) == 1
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


def test_quitting_leaves_an_unreadable_file_as_it_was(launch, session_bus, home):
    """Without a change the store has nothing to write: the exit writes no defaults over the file."""
    watcher = start_watcher(session_bus)
    try:
        glintra, check = started_on_defaults(launch, wrong_value(home))
        watcher.wait_for_item(timeout=30, owner_pid=glintra.pid).click("Quit Glintra")
        assert glintra.wait_exit(timeout=15) == 0
    finally:
        watcher.stop()
    check(home.settings_file)
    assert bad_copies(home) == []
