"""Saving a capture as the tests drive it: the selection and the real save dialog, and folders that
cannot be written (a read-only mount, a file system without a free byte)."""

from __future__ import annotations

import contextlib
import errno
import os
import subprocess
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt
from screen_capture import Capture

DIALOG_TITLE = "Save File"
REGION = (100, 100, 300, 200)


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


def mount(stack: contextlib.ExitStack, *args: str | Path) -> None:
    """Mounts as root (through sudo for another user); the test is skipped, saying why, where root
    cannot be had. The stack unmounts."""
    if (reason := dt.root_unavailable()) is not None:
        pytest.skip(f"mounting a file system {reason}")
    subprocess.run([*dt.as_root(), "mount", *map(str, args)], check=True)
    stack.callback(subprocess.run, [*dt.as_root(), "umount", str(args[-1])], check=True)


def read_only_folder(folder: Path, stack: contextlib.ExitStack) -> None:
    # Root writes past permission bits: only a read-only mount stops it.
    folder.mkdir(parents=True, exist_ok=True)
    mount(stack, "--bind", folder, folder)
    subprocess.run([*dt.as_root(), "mount", "-o", "remount,bind,ro", str(folder)], check=True)


def small_file_system(folder: Path, stack: contextlib.ExitStack) -> None:
    """A 64 KiB tmpfs over the folder, owned by the user the tests run as."""
    mount(stack, "-t", "tmpfs", "-o", f"size=64k,uid={os.geteuid()},gid={os.getegid()}", "tmpfs", folder)


def fill(folder: Path) -> None:
    """Writes into the folder's file system until no byte is left."""
    fd = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(fd, bytes(4096))
    except OSError as error:
        assert error.errno == errno.ENOSPC, error
    finally:
        os.close(fd)
