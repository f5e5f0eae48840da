"""The history window lists what the history file holds, and a history file it cannot read lists as
empty without crashing anything or losing what the user had.

The history window is opened from the tray, as a user does; its real page calls list_history through
the shell's script side (driven through WebKit's inspector), exactly as the history view does.
"""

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
from page_devtools import Page
from sni_watcher import start_watcher

# Sends a command from the page; {"ok": answer} or {"err": the rejection's value}.
CALL = """
window.__SHELL__.invoke({cmd}, {args}).then(
    (answer) => ({{ ok: answer }}),
    (error) => ({{ err: error instanceof Error ? "Error: " + error.message : error }}),
)
"""

BAD_COPY = re.compile(r"history\.json\.bad-\d{8}T\d{6}(-\d+)?")
HISTORY_KEYS = ["id", "path", "width", "height", "createdAt"]


def entry(number: int, path: Path, width: int = 640, height: int = 480) -> dict:
    return {
        "id": f"0000000{number}-1c2d-4e5f-8a9b-0123456789ab",
        "path": str(path),
        "width": width,
        "height": height,
        "createdAt": f"2025-01-31T14:05:0{number}.120+01:00",
    }


def pictures(home: dt.Home, count: int) -> list[Path]:
    """Image files the history's entries point at; only their presence matters to the list."""
    folder = home.root / "Pictures" / "Glintra"
    folder.mkdir(parents=True, exist_ok=True)
    made = [folder / f"shot {n}.png" for n in range(1, count + 1)]
    for path in made:
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes([len(path.name)]) * 16)
    return made


def history_page(launch, session_bus: dt.SessionBus) -> tuple[ch.Glintra, Page]:
    """Starts the program and opens its history window from the tray; gives it with the window's page."""
    watcher = start_watcher(session_bus)
    try:
        glintra = ch.started(launch)
        watcher.wait_for_item(timeout=30, owner_pid=glintra.pid).click("History\u2026")
        page = labelled_page(glintra.inspector, lambda label: label == "history", "the history page")[1]
    finally:
        watcher.stop()
    dt.wait_until(lambda: page.evaluate("window.__SHELL__ && window.__SHELL__.label") == "history", 15, "its label")
    return glintra, page


def list_history(page: Page) -> dict:
    return page.evaluate(CALL.format(cmd=json.dumps("list_history"), args="{}"))


def bad_copies(home: dt.Home) -> list[Path]:
    return sorted(p for p in home.app_data.iterdir() if p.name.startswith("history.json."))


def pretty(items: list[dict]) -> bytes:
    """The history file's own layout."""
    return json.dumps(items, indent=2, ensure_ascii=False).encode() if items else b"[]"


# Each case writes what the user's data folder held and gives what must survive it. The second entry
# of every file points at an image that exists, so only the damage can make the list empty.
def truncated(home: dt.Home, shots: list[Path]) -> Callable[[Path], None]:
    whole = pretty([entry(1, shots[0]), entry(2, shots[1])])
    # The first entry whole, the second cut inside a key, as a write that stopped part-way leaves it.
    cut = whole[: whole.index(b'"width"', whole.index(b"00000002")) + 4]
    ch.history_file(home).write_bytes(cut)
    return lambda copy: assert_bytes(copy, cut)


def negative_width(home: dt.Home, shots: list[Path]) -> Callable[[Path], None]:
    content = pretty([entry(1, shots[0]), entry(2, shots[1], width=-640)])
    ch.history_file(home).write_bytes(content)
    return lambda copy: assert_bytes(copy, content)


def folder(home: dt.Home, shots: list[Path]) -> Callable[[Path], None]:
    inside = pretty([entry(1, shots[0])])
    ch.history_file(home).mkdir()
    (ch.history_file(home) / "kept.json").write_bytes(inside)

    def kept(copy: Path) -> None:
        assert copy.is_dir(), copy
        assert [p.name for p in copy.iterdir()] == ["kept.json"]
        assert_bytes(copy / "kept.json", inside)

    return kept


def fifo(home: dt.Home, shots: list[Path]) -> Callable[[Path], None]:
    # A reader that opened it would wait for a writer for ever.
    os.mkfifo(ch.history_file(home))

    def kept(copy: Path) -> None:
        assert stat.S_ISFIFO(copy.lstat().st_mode), copy

    return kept


def assert_bytes(path: Path, expected: bytes) -> None:
    assert path.is_file(), path
    assert path.read_bytes() == expected


@pytest.mark.parametrize("damage", [truncated, negative_width, folder, fifo],
                         ids=lambda f: f.__name__.replace("_", "-"))
def test_an_unreadable_history_lists_as_empty_and_is_kept_aside(launch, session_bus, home, damage):
    home.app_data.mkdir(parents=True)
    shots = pictures(home, 2)
    check_copy = damage(home, shots)

    glintra, page = history_page(launch, session_bus)
    try:
        assert list_history(page) == {"ok": []}
        # The list was written back as the empty history; the user's old content sits beside it.
        assert ch.history_file(home).read_bytes() == b"[]"
        [copy] = bad_copies(home)
        assert BAD_COPY.fullmatch(copy.name), copy.name
        check_copy(copy)
        # The move is in the log.
        moved = ch.record("WARN", "glintra_lib", re.escape(
            f"{ch.history_file(home)} could not be read; kept it as {copy} and began a new history"))
        assert ch.count(glintra, moved) == 1, glintra.stdout

        # Now the file reads fine: a second listing neither fails nor moves anything aside again.
        assert list_history(page) == {"ok": []}
        assert bad_copies(home) == [copy]
        check_copy(copy)
    finally:
        page.close()

    # The images themselves are the user's and stay; the program runs on without a complaint.
    assert all(shot.is_file() for shot in shots)
    assert glintra.running()
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


def test_a_readable_history_lists_the_entries_whose_files_exist(launch, session_bus, home):
    """The counterpart of the damaged files: the same list, intact, is answered and kept in place."""
    home.app_data.mkdir(parents=True)
    shots = pictures(home, 2)
    gone = home.root / "Pictures" / "Glintra" / "deleted.png"
    # Other members and another key order are read as the same entries.
    first = {"extra": [1, {"x": None}], **{k: v for k, v in reversed(entry(1, shots[0]).items())}}
    ch.history_file(home).write_text(json.dumps([first, entry(2, gone), entry(3, shots[1], 1, 4294967295)]))

    glintra, page = history_page(launch, session_bus)
    try:
        answer = list_history(page)
    finally:
        page.close()

    expected = [entry(1, shots[0]), entry(3, shots[1], 1, 4294967295)]
    assert answer == {"ok": expected}
    assert [list(item) for item in answer["ok"]] == [HISTORY_KEYS] * 2
    # Rewritten without the entry whose file has gone, in the file's own layout; nothing moved aside.
    assert ch.history_file(home).read_bytes() == pretty(expected)
    assert bad_copies(home) == []


def test_an_entry_with_a_relative_path_is_listed_and_kept(launch, session_bus, home):
    """An older version wrote paths relative to the folder it was started from; started from another
    folder, the program cannot tell whether such a file is there, so it must not drop the entry (nor
    write the history over with an empty list)."""
    home.app_data.mkdir(parents=True)
    [shot] = pictures(home, 1)
    relative = entry(1, Path("Relative Shots") / "shot 1.png")
    content = pretty([relative, entry(2, shot)])
    ch.history_file(home).write_bytes(content)

    glintra, page = history_page(launch, session_bus)
    try:
        assert list_history(page) == {"ok": [relative, entry(2, shot)]}
    finally:
        page.close()
    assert ch.history_file(home).read_bytes() == content


def test_a_save_over_a_truncated_history_starts_a_new_one_and_keeps_the_old(launch, session_bus, home, desktop):
    """Adding an entry rewrites the file too: the new history holds only the new capture, and the
    entries the user had are still in the copy."""
    home.app_data.mkdir(parents=True)
    shots = pictures(home, 2)
    check_copy = truncated(home, shots)

    glintra = ch.started(launch, "--capture", "fullscreen")
    ch.wait_for_toast(glintra, ch.FULL_SCREEN_TOAST)
    saved = [p for p in ch.saved_pictures(home) if p not in shots]
    assert len(saved) == 1, ch.saved_pictures(home)

    [new] = ch.history(home)
    assert (new["path"], new["width"], new["height"]) == (str(saved[0]), desktop.width, desktop.height)
    [copy] = bad_copies(home)
    assert BAD_COPY.fullmatch(copy.name), copy.name
    check_copy(copy)
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


CARD_IDS = """[...document.querySelectorAll("article img")].map((img) => img.getAttribute("src").split("/").pop())"""
ERROR = 'document.querySelector("header .text-red-500")?.textContent ?? null'
KEPT = "Removed from the history, but the file was kept: {} {}"
DELETE_FIRST = 'document.querySelector("article button[title=\'Delete file\']").click()'


def test_delete_file_removes_only_images_and_says_why_it_kept_anything_else(launch, session_bus, home):
    """A hand-edited history may name any file: Delete file takes the entry away, but removes only a
    regular file holding an image this program could have written."""
    home.app_data.mkdir(parents=True)
    [shot] = pictures(home, 1)
    notes = home.root / "notes.txt"
    notes.write_text("the user's own notes\n")
    album = home.root / "album"
    album.mkdir()
    # A system file copied under an image's name.
    disguised = home.root / "passwd-copy.png"
    disguised.write_bytes(Path("/etc/passwd").read_bytes())
    # A relative path: the program runs from the home folder, where a file of that name is.
    relative = Path("relative.png")
    (home.root / relative).write_bytes(shot.read_bytes())
    # Newest first: the text file, the folder, the disguised file, the relative one, then the image.
    refused = [(notes, "is not a PNG or JPEG image"), (album, "is a folder"),
               (disguised, "is not a PNG or JPEG image"), (relative, "is not a full path")]
    ch.history_file(home).write_text(json.dumps(
        [entry(n, path) for n, (path, _) in enumerate(refused, 1)] + [entry(len(refused) + 1, shot)]))
    ids = [entry(n, shot)["id"] for n in range(1, len(refused) + 2)]

    glintra, page = history_page(launch, session_bus)
    try:
        dt.wait_until(lambda: page.evaluate(CARD_IDS) == ids, 20, "every card")
        for shown, (path, why) in enumerate(refused, 1):
            page.evaluate(DELETE_FIRST)
            refusal = KEPT.format(path, why)
            dt.wait_until(lambda: page.evaluate(ERROR) == refusal, 15, f"the refusal {refusal!r}")
            assert str(path) not in [item["path"] for item in ch.history(home)]
            # A failed action leaves the list as it was; the window lists again when it is focused.
            page.evaluate("window.dispatchEvent(new Event('focus'))")
            dt.wait_until(lambda: page.evaluate(CARD_IDS) == ids[shown:], 20, "the entry's card gone")
        page.evaluate(DELETE_FIRST)
        dt.wait_until(lambda: page.evaluate(CARD_IDS) == [], 20, "no cards")
        assert page.evaluate(ERROR) is None
    finally:
        page.close()

    assert notes.read_text() == "the user's own notes\n"
    assert album.is_dir()
    assert disguised.read_bytes() == Path("/etc/passwd").read_bytes()
    assert (home.root / relative).is_file()
    assert not shot.exists()
    assert ch.history(home) == []
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
