"""The program on a Wayland desktop: sway, headless, with two outputs side by side, the second at
scale 2 (see wayland_desktop). Captures read the outputs through the compositor's screen copying;
the references are grim's pictures of the same outputs."""

from __future__ import annotations

import re
from typing import Iterable

import pytest

import capture_helpers as ch
import desktop as dt
import wayland_desktop as wd
import x11_helpers as xh


@pytest.fixture(scope="module")
def wayland() -> Iterable[wd.WaylandDesktop]:
    screen = wd.start_wayland_desktop()
    yield screen
    screen.stop()


@pytest.fixture
def glintra_env(wayland, home, session_bus) -> dict[str, str]:
    """The environment of a program started in a Wayland session of this desktop: no X display."""
    env = wayland.env()
    for inherited in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "APPIMAGE"):
        env.pop(inherited, None)
    env.update(home.env())
    env.update(DBUS_SESSION_BUS_ADDRESS=session_bus.address, XDG_SESSION_TYPE="wayland", LANG="C.UTF-8")
    return env


def assert_same_pixels(found: xh.Pixels, wanted: xh.Pixels, what: str) -> None:
    assert (found.width, found.height) == (wanted.width, wanted.height), what
    assert found.differing_pixels(wanted) == 0, f"{what}: pixels differ from grim's picture"


def test_fullscreen_capture_saves_and_records_the_first_output(wayland, launch, home):
    # GDK cannot tell where the pointer is on a Wayland desktop unless it is over one of the
    # program's windows: the capture keeps the first output, wherever the pointer is.
    wayland.pointer_to(*wayland.output("HEADLESS-2").centre)
    first = wayland.outputs[0]
    reference = wayland.shot(first.name)  # before the toast shows on it
    program = ch.started(launch, "--capture", "fullscreen")
    ch.wait_for_toast(program, ch.FULL_SCREEN_TOAST)
    [picture] = ch.written_images(ch.picture_folder(home))
    assert_same_pixels(xh.decode_png(picture.read_bytes()), reference, "the saved file")
    [entry] = ch.history(home)
    assert (entry["path"], entry["width"], entry["height"]) == (str(picture), *first.pixels)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


OVERLAY_SHOWN = ch.record("INFO", "glintra_lib::overlay", r"overlay shown: (?P<label>overlay-\d+) .*")


def wait_for_overlays(wayland: wd.WaylandDesktop, program, references: dict[str, xh.Pixels]) -> None:
    """Waits until every output shows its overlay: the frozen picture under the overlay's dim, so that
    next to no pixel keeps its colour, up to the output's edges."""
    dt.wait_until(lambda: len(set(OVERLAY_SHOWN.findall(program.stdout))) == len(wayland.outputs), 30,
                  "an overlay shown on every output")

    def covered() -> bool:
        for output in wayland.outputs:
            shot = wayland.shot(output.name)
            kept = sum(1 for i in range(0, len(shot.rgba), 4 * 97)
                       if shot.rgba[i:i + 3] == references[output.name].rgba[i:i + 3])
            if kept * 97 * 4 > len(shot.rgba) // 100:
                return False
        return True

    dt.wait_until(covered, 20, "the overlays to dim every output")


def test_area_capture_covers_every_output_with_its_overlay(wayland, launch):
    references = {o.name: wayland.shot(o.name) for o in wayland.outputs}
    program = ch.started(launch, "--capture", "area")
    wait_for_overlays(wayland, program, references)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


HOTKEY_MESSAGE = ('Global hotkeys are not available in a Wayland session: bind "glintra --capture" to a key in '
                  "your desktop's keyboard settings")


def test_hotkeys_tell_what_to_do_instead(launch):
    program = ch.started(launch)
    program.wait_for_stdout(ch.record("WARN", "glintra_lib", re.escape(HOTKEY_MESSAGE)))
    ch.wait_for_toast(program, HOTKEY_MESSAGE)
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout
