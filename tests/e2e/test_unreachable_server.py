"""An X server that no new client can reach: a capture request fails with the screen facility's own
text in the log, the program keeps running, and it captures again once the server can be reached.

The failure's toast is asked for too, but its page cannot be drawn here: a fresh web process needs a
connection of its own to the same unreachable server. The program must not start one: a web
process that ends at once takes the program down with it (not every time, hence the log line)."""

from __future__ import annotations

import contextlib
import re
from pathlib import Path
from typing import Iterable, Iterator

import pytest

import capture_helpers as ch
import desktop as dt


@pytest.fixture(scope="module")
def desktop() -> Iterable[dt.Desktop]:
    # A display of this module's own, listening on its socket file only (not on the abstract
    # socket Linux clients try first), so that moving the file away shuts out new clients.
    screen = dt.start_desktop(server_args=("-nolisten", "local"))
    yield screen
    screen.stop()


@contextlib.contextmanager
def unreachable(display: str) -> Iterator[None]:
    """Every client already connected stays; a new one finds no server until the socket is back."""
    socket = Path("/tmp/.X11-unix") / f"X{display.lstrip(':')}"
    away = socket.with_name(socket.name + ".away")
    socket.rename(away)
    try:
        yield
    finally:
        away.rename(socket)


def test_capture_without_a_reachable_server_fails_with_a_toast_and_the_program_goes_on(
    desktop, launch, home, session_bus
):
    program = ch.started(launch)
    text = f'Cannot open the X display "{desktop.display}": the server is not reachable'

    with unreachable(desktop.display):
        ch.second_launch(launch, session_bus, program.program, "--capture", "fullscreen")
        failure = program.wait_for_stdout(ch.CAPTURE_FAILED)
        assert failure["message"] == f"capture failed: {text}"

    assert program.program.process.poll() is None, "the program ended after the failed capture"
    assert not ch.saved_pictures(home)
    # The server can be reached again: the next request captures the screen.
    ch.second_launch(launch, session_bus, program.program, "--capture", "fullscreen")
    ch.wait_for_toast(program, ch.FULL_SCREEN_TOAST)
    assert len(ch.saved_pictures(home)) == 1
