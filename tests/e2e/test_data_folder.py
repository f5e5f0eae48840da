"""A data folder that becomes read-only or full while the program runs, as a user meets it. The
images go to the save folder and the clipboard all the same: Save (Ctrl+S), Copy (Ctrl+C) with its
history copy and a full-screen capture each do what was asked, and the toast says what did not
happen, the history entry. The History window still lists what history.json holds: a listing that
changes nothing writes nothing."""

from __future__ import annotations

import contextlib
import json
from pathlib import Path
from typing import Callable

import pytest

import capture_helpers as ch
import desktop as dt
from sni_watcher import start_watcher
from history_pages import HEADER, history_page
from screen_capture import known_region, mismatch, png_rgb, png_size
from save_helpers import REGION, Saving, fill, read_only_folder, small_file_system

READ_ONLY = "Read-only file system (os error 30)"
FULL = "No space left on device (os error 28)"
NOT_RECORDED = ch.record("WARN", "glintra_lib::output", r".*, but not added to the history: .*")


def full_folder_keeping(folder: Path, stack: contextlib.ExitStack) -> None:
    """A small tmpfs over the folder, holding what the folder held, then filled to the last byte."""
    kept = {path.name: path.read_bytes() for path in folder.iterdir() if path.is_file()}
    small_file_system(folder, stack)
    for name, data in kept.items():
        (folder / name).write_bytes(data)
    fill(folder)


def earlier_capture(home: dt.Home) -> dict:
    """An image saved before, with its history entry in the file's own layout."""
    shot = home.root / "Shots" / "earlier.png"
    shot.parent.mkdir(parents=True)
    shot.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(16) + ch.PNG_END)
    entry = {"id": "00000001-1c2d-4e5f-8a9b-0123456789ab", "path": str(shot), "width": 640, "height": 480,
             "createdAt": "2025-01-31T14:05:09.120+01:00"}
    home.app_data.mkdir(parents=True)
    ch.history_file(home).write_text(json.dumps([entry], indent=2))
    return entry


@pytest.mark.parametrize(("make_unwritable", "error"), [(read_only_folder, READ_ONLY), (full_folder_keeping, FULL)],
                         ids=["read-only", "full"])
def test_captures_are_saved_and_told_when_only_the_history_cannot_be_written(
        mounts, screen, launch, session_bus, home, make_unwritable: Callable, error: str):
    entry = earlier_capture(home)
    shots = home.root / "Shots"
    ch.write_settings(home, saveFolder=str(shots), fileNamePattern="Shot", autoSaveCopies=True)
    watcher = start_watcher(session_bus)
    try:
        glintra = ch.started(launch)
        tray = watcher.wait_for_item(timeout=30, owner_pid=glintra.pid)
        make_unwritable(home.app_data, mounts)
        history_before = ch.history_file(home).read_bytes()
        saving = Saving(screen, glintra)

        # Save: the file is written whole; only the entry is missing.
        saving.select_region()
        saving.screen.key("ctrl+s")
        saving.wait_overlays_gone()
        ch.wait_for_toast(glintra, f"Saved Shot.png, but not added to the history: {error}")
        saved = ch.written_images(shots)
        assert [p.name for p in saved] == ["Shot.png", "earlier.png"]
        data = saved[0].read_bytes()
        assert png_size(data) == REGION[2:]
        assert mismatch(png_rgb(data), known_region(*REGION), REGION[2]) == ""

        # Copy: the clipboard has the image; only the copy kept in the history is missing.
        saving.select_region()
        saving.screen.key("ctrl+c")
        saving.wait_overlays_gone()
        ch.wait_for_toast(glintra, f"Copied to clipboard, but not added to the history: {error}")
        copied = saving.screen.clipboard()
        assert copied is not None and png_size(copied) == REGION[2:]

        # A full-screen capture is copied and saved.
        ch.second_launch(launch, session_bus, glintra.program, "--capture", "fullscreen")
        ch.wait_for_toast(glintra, f"Full screen copied and saved, but not added to the history: {error}")
        assert [p.name for p in ch.written_images(shots)] == ["Shot (2).png", "Shot.png", "earlier.png"]

        # The History window lists the earlier capture without a complaint.
        tray.click("History\u2026")
        page = history_page(glintra)
        try:
            dt.wait_until(lambda: page.evaluate('document.querySelectorAll("article").length') == 1, 20,
                          "the earlier capture's card")
            assert page.evaluate(HEADER) == {"status": None, "error": None}
            src = page.evaluate('document.querySelector("article img").getAttribute("src")')
            assert src == f"gln://localhost/hist/{entry['id']}"
        finally:
            page.close()
    finally:
        watcher.stop()

    # The history is as it was, no copy was kept, and nothing was called a failed capture.
    assert ch.history_file(home).read_bytes() == history_before
    assert not list((home.app_data / "history").glob("*.png"))
    assert ch.count(glintra, NOT_RECORDED) == 3
    assert not ch.CAPTURE_FAILED.search(glintra.stdout), glintra.stdout
    assert glintra.running()
