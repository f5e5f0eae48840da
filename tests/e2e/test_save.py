"""Saving a capture to a file: "Save as" (Ctrl+Shift+S) through the real save dialog, answered with
the keyboard, and a save (Ctrl+S) into a save folder that cannot be made.

The screen shows the known picture of test_overlay, so the saved file can be compared with exactly
the region that was dragged.
"""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
from test_overlay import Capture, known_region, mismatch, picture, png_rgb, png_size, screen  # noqa: F401

DIALOG_TITLE = "Save File"
REGION = (100, 100, 300, 200)
JPEG_MAGIC = b"\xff\xd8\xff"
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


class Saving(Capture):
    """A capture whose program also opens its pages to the inspector, for its toasts."""

    def __init__(self, screen: dt.Desktop, glintra: ch.Glintra):
        super().__init__(screen, glintra.program)
        self.glintra = glintra

    def select_region(self) -> None:
        left, top, width, height = REGION
        self.open_area_overlay()
        self.select((left, top), (left + width, top + height))

    def dialogs(self) -> list[int]:
        return self.screen.windows_titled(self.program.pids(), DIALOG_TITLE)

    def answer_dialog(self, keys: list[str], text: str | None = None, answer: str = "Return") -> None:
        """Waits for the save dialog and answers it: keys, then text typed into the name field, then
        the answering key."""
        window = dt.wait_until(self.dialogs, 20, "the save dialog")[0]
        # Keys pressed before the dialog has the keyboard focus would go elsewhere.
        self.screen.activate(window)
        for key in keys:
            self.screen.key(key)
        if text is not None:
            self.screen.tool("xdotool", "type", "--delay", "30", text)
        self.screen.key(answer)
        dt.wait_until(lambda: window not in self.screen.visible_windows(self.program.pids()), 10, "the dialog to close")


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


def test_ctrl_s_into_a_save_folder_that_is_a_file_writes_nothing(start, home):
    """The save folder cannot be made where a file stands. The capture is over by then: the overlay
    page that asked has closed before the answer comes, so the error's text reaches no page, and what
    is left to see is that nothing was written, nothing recorded and no success claimed."""
    blocker = home.root / "not-a-folder"
    blocker.write_text("not a folder\n")
    saving = start(saveFolder=str(blocker), fileNamePattern="Shot")
    saving.select_region()
    saving.screen.key("ctrl+s")
    saving.wait_overlays_gone()

    # The next capture is free to start, and "Save as" works: its dialog opens in the nearest
    # folder that exists (the home folder). Once its file is written, whatever the failed save
    # could have written would be there too.
    saving.select_region()
    saving.screen.key("ctrl+shift+s")
    saving.wait_overlays_gone()
    saving.answer_dialog(["ctrl+a"], "shot")
    saved = home.root / "shot.png"
    dt.wait_until(saved.is_file, 10, "shot.png from the dialog")
    ch.wait_for_toast(saving.glintra, "Saved shot.png")

    assert blocker.read_text() == "not a folder\n"
    assert sorted(p.name for p in home.root.iterdir() if p.is_file()) == ["not-a-folder", "shot.png"]
    assert [item["path"] for item in ch.history(home)] == [str(saved)]
    assert saving.program.running()
