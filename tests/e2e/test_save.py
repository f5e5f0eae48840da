"""Saving a capture to a file: "Save as" (Ctrl+Shift+S) through the real save dialog, answered with
the keyboard, and saves that fail where the file cannot be written.

The screen shows the known picture, so the saved file can be compared with exactly
the region that was dragged.
"""

from __future__ import annotations

import contextlib
import re
import subprocess
from pathlib import Path
from typing import Callable

import pytest

import capture_helpers as ch
import desktop as dt
from save_helpers import REGION, Saving, fill, read_only_folder, small_file_system
from screen_capture import known_region, mismatch, png_rgb, png_size

JPEG_MAGIC = b"\xff\xd8\xff"
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


@pytest.fixture
def start(screen: dt.Desktop, launch, home: dt.Home):
    """start(**settings) writes the settings file and starts the program on the known picture."""

    def started(**settings) -> Saving:
        ch.write_settings(home, **settings)
        return Saving(screen, ch.started(launch))

    return started


def existing_folder(home: dt.Home) -> Path:
    folder = home.root / "Shots"
    folder.mkdir()
    return folder


def files_in(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def jpeg_matches(data: bytes, expected: bytes, width: int, height: int) -> None:
    """A baseline JFIF file of the size whose pixels are close to expected (JPEG loses a little)."""
    assert data[:3] == JPEG_MAGIC and data[6:11] == b"JFIF\x00", data[:16]
    size = subprocess.run(["identify", "-format", "%w %h", "jpg:-"], input=data, capture_output=True, check=True)
    assert size.stdout.decode().split() == [str(width), str(height)]
    decoded = subprocess.run(["convert", "jpg:-", "-depth", "8", "rgb:-"], input=data, capture_output=True, check=True)
    assert len(decoded.stdout) == len(expected)
    error = sum(abs(a - b) for a, b in zip(decoded.stdout, expected)) / len(expected)
    assert error < 4, f"mean difference {error:.1f} per channel"


@pytest.mark.parametrize(
    ("settings", "keys", "typed", "name", "kind"),
    [
        # The typed name has no extension: the format's is added.
        pytest.param({"format": "png"}, ["ctrl+a"], "shot", "shot.png", "png", id="png"),
        pytest.param({"format": "jpg"}, ["ctrl+a"], "shot", "shot.jpg", "jpeg", id="jpg"),
        # The name's extension decides the encoding, whatever the format and the filter.
        pytest.param({"format": "png"}, ["ctrl+a"], "shot.jpeg", "shot.jpeg", "jpeg", id="extension-wins"),
        # The dialog opens in the save folder with the pattern's name: Return keeps both.
        pytest.param({"format": "jpg", "fileNamePattern": "Shot"}, [], None, "Shot.jpg", "jpeg", id="default-name"),
    ],
)
def test_save_as_writes_the_name_typed_in_the_dialog(start, home, settings, keys, typed, name, kind):
    folder = existing_folder(home)
    saving = start(saveFolder=str(folder), **settings)
    saving.select_region()
    saving.screen.key("ctrl+shift+s")
    # The capture is over before the dialog asks anything.
    saving.wait_overlays_gone()
    saving.answer_dialog(keys, typed)

    saved = folder / name
    dt.wait_until(lambda: saved.is_file() and saved.stat().st_size > 0, 10, f"{saved.name} to be written")
    ch.wait_for_toast(saving.glintra, f"Saved {name}")
    assert files_in(folder) == [name]
    data = saved.read_bytes()
    expected = known_region(*REGION)
    if kind == "png":
        assert data.startswith(PNG_MAGIC)
        assert png_size(data) == REGION[2:]
        assert mismatch(png_rgb(data), expected, REGION[2]) == ""
    else:
        jpeg_matches(data, expected, *REGION[2:])

    [item] = ch.history(home)
    assert (item["path"], item["width"], item["height"]) == (str(saved), *REGION[2:])
    # "Save as" is no copy: no auto-saved copy, and nothing on the clipboard.
    assert files_in(home.app_data / "history") == []
    assert saving.screen.clipboard() is None
    assert not ch.ANY_ERROR.search(saving.program.stdout), saving.program.stdout


def save_again_with_ctrl_s(saving: Saving, folder: Path, name: str) -> Path:
    """A second capture saved with Ctrl+S: it starts only when the first has let go of the capture,
    and once it is written, whatever the first one would have written is there too."""
    saving.select_region()
    saving.screen.key("ctrl+s")
    saving.wait_overlays_gone()
    saved = folder / name
    dt.wait_until(saved.is_file, 10, f"{name} from Ctrl+S")
    ch.wait_for_toast(saving.glintra, f"Saved {name}")
    return saved


def test_escape_in_the_save_dialog_writes_nothing(start, home):
    folder = existing_folder(home)
    saving = start(saveFolder=str(folder), fileNamePattern="Shot")
    saving.select_region()
    saving.screen.key("ctrl+shift+s")
    saving.wait_overlays_gone()
    saving.answer_dialog([], answer="Escape")

    assert files_in(folder) == []
    assert not ch.history_file(home).exists()
    assert ch.toasts(saving.glintra) == []

    saved = save_again_with_ctrl_s(saving, folder, "Shot.png")
    assert files_in(folder) == ["Shot.png"]
    assert [item["path"] for item in ch.history(home)] == [str(saved)]
    assert not ch.ANY_ERROR.search(saving.program.stdout), saving.program.stdout


# ---------------------------------------------------------------- saves that fail


def full_folder(folder: Path, stack: contextlib.ExitStack) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    small_file_system(folder, stack)
    fill(folder)


def file_in_place(folder: Path, stack: contextlib.ExitStack) -> None:
    folder.write_text("not a folder\n")


def contents(place: Path) -> dict[str, bytes]:
    """Every file under a folder (or the one file) with its bytes."""
    if place.is_file():
        return {place.name: place.read_bytes()}
    return {str(path.relative_to(place)): path.read_bytes() for path in sorted(place.rglob("*")) if path.is_file()}


READ_ONLY = "Read-only file system (os error 30)"


# id: (how the save folder is made unwritable; the keys that finish the capture; whether the save
# dialog asks; the error's text). A copy whose history copy fails is no failed action: see
# test_data_folder.py.
FAILED_SAVES: dict[str, tuple[Callable, str, bool, str]] = {
    "save-read-only": (read_only_folder, "ctrl+s", False, READ_ONLY),
    "save-full-disk": (full_folder, "ctrl+s", False, "No space left on device (os error 28)"),
    "save-folder-is-a-file": (file_in_place, "ctrl+s", False, "The save folder {folder} is not a folder"),
    "save-as-read-only": (read_only_folder, "ctrl+shift+s", True, READ_ONLY),
}


@pytest.mark.parametrize("case", FAILED_SAVES.values(), ids=FAILED_SAVES.keys())
def test_a_save_that_fails_is_told_and_leaves_the_image_on_the_clipboard(mounts, start, home, case):
    make_unwritable, keys, dialog, error = case
    folder = home.root / "Shots"
    error = error.format(folder=folder)
    make_unwritable(folder, mounts)
    before = contents(folder)
    saving = start(saveFolder=str(folder), fileNamePattern="Shot")
    saving.select_region()
    saving.screen.key(keys)
    saving.wait_overlays_gone()
    if dialog:
        saving.answer_dialog([])  # the save folder and the pattern's name, as offered

    # The overlay that asked has closed: the toast tells the user, whole, that the image is safe, and
    # the log keeps the error and the file it failed on.
    ch.wait_for_toast(saving.glintra, ch.KEPT_ON_CLIPBOARD, whole=True)
    assert ch.CAPTURE_FAILED.search(saving.program.stdout)["message"] == f"capture failed: {error}"
    if str(folder) not in error:
        assert ch.record("ERROR", "glintra_lib::output", re.escape(f"cannot write {folder / 'Shot.png'}: {error}")
                         ).search(saving.program.stdout), saving.program.stdout
    data = saving.screen.clipboard()
    assert data is not None, "nothing on the clipboard"
    assert png_size(data) == REGION[2:]
    assert mismatch(png_rgb(data), known_region(*REGION), REGION[2]) == ""
    # Nothing written, not even in part, and nothing recorded.
    assert contents(folder) == before
    assert ch.history(home) == []
    # The capture ended before its action failed: the next one opens.
    saving.open_area_overlay()
    saving.screen.key("Escape")
    saving.wait_overlays_gone()
