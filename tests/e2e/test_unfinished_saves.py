"""Saves and settings writes cut short by the end of an earlier run (a logout's signal) leave their
temporary files beside the file they were writing; the next start removes those files, in the save
folder, the data folder and its history folder, and no other file. (That a save cut short leaves
nothing under the picture's own name is tested on the writer itself, in files_test.)"""

from __future__ import annotations

import os
import re
from pathlib import Path

import capture_helpers as ch
import desktop as dt

PNG_START = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"


def ended_pid() -> int:
    """A process number no process has now."""
    for pid in range(int(Path("/proc/sys/kernel/pid_max").read_text()) - 1, 1, -1):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return pid
        except PermissionError:
            continue
    raise AssertionError("every process number is in use")


def test_the_next_start_removes_what_writes_cut_short_left_and_nothing_else(launch, session_bus, home):
    folder = ch.picture_folder(home)
    folder.mkdir(parents=True)
    data = home.app_data
    (data / "history").mkdir(parents=True)
    ended = ended_pid()
    left = [
        folder / f".Glintra 2025-01-31 at 14.05.09.png.{ended}-0.tmp",
        data / f".settings.json.{ended}-1.tmp",
        data / "history" / f".Glintra 2025-01-31 at 14.05.09.png.{ended}-3.tmp",
    ]
    for path in left:
        path.write_bytes(PNG_START)
    # Not to be removed: the file of a process that still runs (another program sharing the folders,
    # here the test itself), and names this program never gives.
    kept = [
        folder / f".Glintra 2025-01-31 at 14.05.10.png.{os.getpid()}-0.tmp",
        data / f".history.json.{os.getpid()}-0.tmp",
        data / ".notes.tmp",
        data / f"settings.json.{ended}-1.tmp",
        folder / f".photo.png.{ended}.tmp",
        folder / f"..{ended}-1.tmp",
    ]
    for path in kept:
        path.write_bytes(b"mine")

    glintra = ch.started(launch)
    for where in (folder, data, data / "history"):
        glintra.wait_for_stdout(ch.record("INFO", "glintra_lib", re.escape(
            f"removed 1 unfinished file(s) of an earlier run in {where}")))
    assert [path for path in left if path.exists()] == []
    assert all(path.read_bytes() == b"mine" for path in kept)

    # A save goes on as usual beside what was kept.
    ch.second_launch(launch, session_bus, glintra, "--capture", "fullscreen")
    ch.wait_for_toast(glintra, ch.FULL_SCREEN_TOAST)
    [saved] = [p for p in folder.iterdir() if not p.name.startswith(".")]
    assert [entry["path"] for entry in ch.history(home)] == [str(saved)]
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
