"""A full-screen capture: the file holds exactly what the screen showed, the clipboard holds the
same picture, the history records it, and a save that fails still leaves the clipboard."""

from __future__ import annotations

import re
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh

# Far from UTC and not on a whole hour, so that UTC can't pass for local time in names and dates.
FAR_TIME_ZONE = "GLT-5:45"
FAR_OFFSET = timezone(timedelta(hours=5, minutes=45))
FILE_NAME = re.compile(r"Glintra (\d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2})\.png")
UUID4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
CREATED_AT = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+05:45")


@pytest.fixture
def screen(desktop, tmp_path):
    """A still picture of random pixels on the whole screen, as import reads it back."""
    picture = xh.noise_picture(desktop.width, desktop.height, seed=2025)
    xh.show_on_root(desktop, picture, tmp_path)
    yield xh.screen_pixels(desktop)
    xh.plain_root(desktop)


def assert_same_pixels(found: xh.Pixels, wanted: xh.Pixels, what: str) -> None:
    assert (found.width, found.height) == (wanted.width, wanted.height), what
    assert found.differing_pixels(wanted) == 0, f"{what}: pixels differ from the screen"


def test_capture_saves_copies_and_records_the_screen(desktop, launch, home, screen):
    before = datetime.now(FAR_OFFSET).replace(microsecond=0)
    program = ch.started(launch, "--capture", "fullscreen", env={"TZ": FAR_TIME_ZONE})
    ch.wait_for_placed_toast(desktop, program, ch.FULL_SCREEN_TOAST)
    after = datetime.now(FAR_OFFSET)

    [picture] = ch.saved_pictures(home)
    name = FILE_NAME.fullmatch(picture.name)
    assert name, picture.name
    named_at = datetime.strptime(name[1], "%Y-%m-%d at %H.%M.%S").replace(tzinfo=FAR_OFFSET)
    assert before <= named_at <= after
    assert_same_pixels(xh.decode_png(picture.read_bytes()), screen, "the saved file")
    assert_same_pixels(xh.decode_png(desktop.clipboard()), screen, "the clipboard")

    [entry] = ch.history(home)
    assert list(entry) == ["id", "path", "width", "height", "createdAt"]
    assert UUID4.fullmatch(entry["id"]), entry
    assert (entry["path"], entry["width"], entry["height"]) == (str(picture), desktop.width, desktop.height)
    assert CREATED_AT.fullmatch(entry["createdAt"]), entry
    assert before <= datetime.fromisoformat(entry["createdAt"]) <= after
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


def test_captures_in_a_row_leave_the_toast_of_the_one_before_out(desktop, launch, home, session_bus, screen):
    program = ch.started(launch, "--capture", "fullscreen", session_bus=session_bus)
    ch.wait_for_placed_toast(desktop, program, ch.FULL_SCREEN_TOAST)
    # Two more while that toast is up, 0.3 s apart.
    ch.second_launches(launch, session_bus, program, [0, 0.3], "--capture", "fullscreen")
    ch.wait_count(program, ch.CAPTURED, 3)

    dt.wait_until(lambda: len(ch.written_images(ch.picture_folder(home))) == 3, 20, "three pictures")
    for picture in ch.written_images(ch.picture_folder(home)):
        assert_same_pixels(xh.decode_png(picture.read_bytes()), screen, picture.name)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


def file_as_parent(home) -> tuple[Path, str, str | None]:
    blocker = home.root / "not-a-folder"
    blocker.write_text("a file where the save folder's parent should be\n")
    return blocker / "shots", f"The save folder cannot be made: {blocker} is not a folder", None


def link_to_nowhere(home) -> tuple[Path, str, str | None]:
    link = home.root / "gone"
    link.symlink_to(home.root / "nowhere" / "at-all")
    # The error's text is the system's alone; a record of its own says which folder it was.
    return link / "shots", "File exists (os error 17)", f"cannot create folder {link}: File exists (os error 17)"


@pytest.mark.parametrize("blocked", [file_as_parent, link_to_nowhere], ids=["file-as-parent", "link-to-nowhere"])
def test_save_folder_that_cannot_be_made_fails_after_the_copy(desktop, launch, home, session_bus, screen, blocked):
    folder, text, named = blocked(home)
    ch.write_settings(home, saveFolder=str(folder))

    program = ch.started(launch, "--capture", "fullscreen")
    failure = program.wait_for_stdout(ch.CAPTURE_FAILED)
    assert failure["message"] == f"capture failed: {text}"
    if named:
        assert ch.record("ERROR", "glintra_lib::output", re.escape(named)).search(program.stdout), program.stdout
    # The same words as any capture whose action failed once its image was on the clipboard.
    ch.wait_for_placed_toast(desktop, program, ch.KEPT_ON_CLIPBOARD, whole=True)

    assert_same_pixels(xh.decode_png(desktop.clipboard()), screen, "the clipboard")
    assert not folder.exists()
    assert not ch.history_file(home).exists()
    assert not ch.picture_folder(home).exists()

    # The failed capture left nothing claimed: the next request captures (and fails) again.
    ch.second_launch(launch, session_bus, program, "--capture", "fullscreen")
    ch.wait_count(program, ch.CAPTURE_FAILED, 2)
    assert ch.count(program, ch.CAPTURED) == 2
    assert not ch.STALE.search(program.stdout)
