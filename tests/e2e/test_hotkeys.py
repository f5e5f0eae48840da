"""Global hotkeys: the default keys start their captures, and a PrintScreen key that another
program holds makes the start fall back to Ctrl+Shift+2 for the run."""

from __future__ import annotations

import pytest

import capture_helpers as ch
import x11_helpers as xh

TERMINAL_TITLE = "another program"


@pytest.fixture
def terminal(desktop):
    """A window of another program, for the window capture to offer."""
    terminal = xh.open_terminal(desktop, TERMINAL_TITLE)
    yield terminal
    terminal.stop()


@pytest.mark.parametrize(
    ("key", "mode"),
    [
        pytest.param(ch.AREA_KEY, "area", id="area"),
        pytest.param(ch.FULLSCREEN_KEY, "fullscreen", id="fullscreen"),
        pytest.param(ch.WINDOW_KEY, "window", id="window"),
    ],
)
def test_default_hotkey_starts_its_capture(desktop, launch, home, terminal, key, mode):
    program = ch.started(launch)
    ch.wait_hotkeys_held(desktop, ch.DEFAULT_KEYS, starting=program)

    desktop.key(key[0])
    program.wait_for_stdout(ch.CAPTURED)
    if mode == "fullscreen":
        ch.wait_for_placed_toast(desktop, program, ch.FULL_SCREEN_TOAST)
        assert [p.suffix for p in ch.saved_pictures(home)] == [".png"]
        assert ch.overlay_windows(desktop, program) == []
    else:
        ch.wait_for_overlay(desktop, program)
        frame = ch.frame_info(program)
        assert frame["mode"] == mode
        # Only a window capture offers windows to pick, and never the program's own.
        titles = [window["title"] for window in frame["windows"]]
        assert titles == ([TERMINAL_TITLE] if mode == "window" else [])
        assert ch.saved_pictures(home) == []
    # Press and release are two events: only the press captures.
    assert ch.count(program, ch.CAPTURED) == 1
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


@pytest.mark.parametrize(
    ("area_hotkey", "falls_back"),
    [
        pytest.param("PrintScreen", True, id="PrintScreen"),
        # The fallback is for the exact default spelling only, though the key parser takes either.
        pytest.param("printscreen", False, id="lower-case"),
    ],
)
def test_taken_print_screen_at_start(desktop, launch, home, area_hotkey, falls_back):
    stored = ch.write_settings(home, hotkeyArea=area_hotkey)
    with xh.KeyGrab(desktop.display, "Print"):
        program = ch.started(launch)
        warning = program.wait_for_stdout(
            ch.record("WARN", "glintra_lib", rf'Shortcut "{area_hotkey}" is unavailable: .+')
        )
        ch.wait_for_placed_toast(desktop, program, ch.FALLBACK_TOAST if falls_back else warning["message"])

        # With the fallback all three default keys are the program's; without it the first
        # failure stopped the registration.
        for _, keysym, modifiers in ch.DEFAULT_KEYS:
            assert xh.key_is_taken(desktop.display, keysym, modifiers) == falls_back, keysym
        assert ch.count(program, ch.ANY_WARN) == 1  # the retry logs nothing
        # The fallback holds for this run only: the stored settings keep PrintScreen.
        assert home.settings_file.read_bytes() == stored

        if falls_back:
            desktop.key(ch.AREA_KEY[0])
            overlay = ch.wait_for_overlay(desktop, program)
            desktop.key(ch.AREA_KEY[0])
            program.wait_for_stdout(ch.DROPPED)
            assert ch.overlay_windows(desktop, program) == [overlay]
            assert ch.count(program, ch.CAPTURED) == 1
            assert not ch.STALE.search(program.stdout)
        assert not ch.ANY_ERROR.search(program.stdout), program.stdout
