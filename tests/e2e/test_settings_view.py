"""The settings window as a user works it: a second launch opens it, a click on a hotkey's button
and a real key press record a new hotkey, typing changes the file-name pattern, and Save applies
both: the settings file holds them, the new hotkey captures and the old one is let go. A hotkey
that another program holds is refused with the native side's text in the footer."""

from __future__ import annotations

import json
import re

import pytest
from Xlib import X

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh
from overlay_pages import labelled_page
from settings_pages import RECORDING, SettingsWindow

NEW_KEY = ("ctrl+alt+9", "9", X.ControlMask | X.Mod1Mask)
NEW_HOTKEY = "CmdOrCtrl+Alt+9"
PATTERN = "shot {HH}{mm}{ss}"
SAVE_ENABLED = "(() => { const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Save'); return b ? !b.disabled : null; })()"


@pytest.fixture
def settings_window(desktop, launch, session_bus) -> SettingsWindow:
    glintra = ch.started(launch)
    ch.wait_hotkeys_held(desktop, ch.DEFAULT_KEYS, starting=glintra)
    ch.second_launch(launch, session_bus, glintra)
    [(window, _, _)] = dt.wait_until(lambda: ch.windows_of(desktop, glintra), 20, "the settings window")
    page = labelled_page(glintra.inspector, lambda label: label == "settings", "the settings page")[1]
    dt.wait_until(lambda: page.evaluate("document.body.innerText.includes('Glintra settings')"), 20, "the form")
    yield SettingsWindow(glintra, desktop, window, page)
    page.close()


def test_recorded_hotkey_and_pattern_are_saved_and_applied(settings_window, home, tmp_path):
    view = settings_window
    view.record_hotkey("Ctrl+Shift+2", NEW_KEY[0])
    view.centre("Ctrl+Alt+9")

    view.click("File name")
    view.desktop.key("ctrl+a")
    view.desktop.tool("xdotool", "type", "--delay", "30", PATTERN)
    dt.wait_until(lambda: view.page.evaluate(
        "document.querySelector('input[aria-label=\"File name\"]').value") == PATTERN, 10, "the typed pattern")

    view.click("Save")
    dt.wait_until(lambda: view.footer() == "Settings saved", 15, "the saved status")
    assert view.page.evaluate(SAVE_ENABLED) is False
    view.desktop.screenshot(tmp_path / "settings.png")

    stored = json.loads(home.settings_file.read_text())["settings"]
    assert (stored["hotkeyArea"], stored["fileNamePattern"]) == (NEW_HOTKEY, PATTERN)
    # Everything the user did not touch keeps its default.
    assert (stored["hotkeyFullscreen"], stored["hotkeyWindow"], stored["format"]) == (
        "CmdOrCtrl+Shift+1", "CmdOrCtrl+Shift+7", "png")

    # The new key is the program's, the old one nobody's.
    ch.wait_hotkeys_held(view.desktop, [NEW_KEY])
    assert not xh.key_is_taken(view.desktop.display, "2", xh.CONTROL_SHIFT)
    program = view.glintra
    view.desktop.key(ch.AREA_KEY[0])
    view.desktop.key(NEW_KEY[0])
    ch.wait_for_overlay(view.desktop, program.program)
    assert ch.frame_info(program)["mode"] == "area"
    # Had the old key captured, the new one would have been dropped behind it.
    assert ch.count(program, ch.CAPTURED) == 1
    assert ch.count(program, ch.DROPPED) == 0
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


def test_taken_hotkey_is_refused_in_the_footer(settings_window, home):
    view = settings_window
    view.record_hotkey("Ctrl+Shift+2", NEW_KEY[0])
    view.centre("Ctrl+Alt+9")
    with xh.KeyGrab(view.desktop.display, NEW_KEY[1], NEW_KEY[2]):
        view.click("Save")
        footer = dt.wait_until(lambda: view.footer() or None, 15, "the footer's message")
        assert re.fullmatch(rf'Shortcut "{re.escape(NEW_HOTKEY)}" is unavailable: .+', footer), footer
        # The edit stays for another try; nothing was stored.
        assert view.page.evaluate(SAVE_ENABLED) is True
        view.centre("Ctrl+Alt+9")
        assert not home.settings_file.exists()
        # The previous hotkeys were registered again.
        ch.wait_hotkeys_held(view.desktop, ch.DEFAULT_KEYS)


def test_cleared_hotkey_is_let_go(settings_window, home):
    view = settings_window
    view.focus()
    # The first Clear is the area hotkey's.
    view.click("Clear")
    view.centre("Not set")
    view.click("Save")
    dt.wait_until(lambda: view.footer() == "Settings saved", 15, "the saved status")

    assert json.loads(home.settings_file.read_text())["settings"]["hotkeyArea"] == ""
    ch.wait_hotkeys_held(view.desktop, [ch.FULLSCREEN_KEY, ch.WINDOW_KEY])
    assert not xh.key_is_taken(view.desktop.display, "2", xh.CONTROL_SHIFT)


def start_recording(view: SettingsWindow, shown: str) -> None:
    """Clicks the hotkey button that shows `shown`, and waits until the program's own keys are free:
    the recorder is to get them."""
    view.focus()
    view.click(shown)
    view.centre(RECORDING)
    for _, keysym, modifiers in ch.DEFAULT_KEYS:
        dt.wait_until(lambda: not xh.key_is_taken(view.desktop.display, keysym, modifiers), 10,
                      f"{keysym} to be let go while recording")


def test_a_key_of_the_program_is_recorded_and_captures_nothing(settings_window, home):
    view = settings_window
    program = view.glintra
    start_recording(view, "Ctrl+Shift+7")
    view.desktop.key(ch.FULLSCREEN_KEY[0])
    dt.wait_until(lambda: view.page.evaluate(f"document.body.innerText.includes({RECORDING!r})") is False, 10,
                  "the recording to end")
    # The window's field shows the full-screen key too now; nothing is saved until Save.
    shown = view.page.evaluate("[...document.querySelectorAll('button')].map((b) => b.textContent)")
    assert shown.count("Ctrl+Shift+1") == 2, shown

    # Recording is over: the keys are the program's again, and the key captures as before.
    ch.wait_hotkeys_held(view.desktop, ch.DEFAULT_KEYS)
    assert ch.count(program, ch.CAPTURED) == 0
    assert ch.saved_pictures(home) == []
    view.desktop.key(ch.FULLSCREEN_KEY[0])
    ch.wait_for_placed_toast(view.desktop, program, ch.FULL_SCREEN_TOAST)
    assert ch.count(program, ch.CAPTURED) == 1
    assert len(ch.saved_pictures(home)) == 1
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


def test_closing_the_window_while_recording_gives_the_keys_back(settings_window):
    view = settings_window
    program = view.glintra
    start_recording(view, "Ctrl+Shift+2")
    view.desktop.key("alt+F4")  # the window manager's close
    dt.wait_until(lambda: ch.windows_of(view.desktop, program) == [], 10, "the settings window to close")

    ch.wait_hotkeys_held(view.desktop, ch.DEFAULT_KEYS)
    view.desktop.key(ch.AREA_KEY[0])
    ch.wait_for_overlay(view.desktop, program)
    assert ch.count(program, ch.CAPTURED) == 1
    assert not ch.ANY_ERROR.search(program.stdout), program.stdout


def test_the_settings_window_carries_the_programs_icon(settings_window):
    # Listed in the task bar and the window switcher, it shows the program's 32 × 32 icon there.
    text = settings_window.desktop.tool("xprop", "-id", str(settings_window.window), "_NET_WM_ICON").stdout.decode()
    assert "Icon (32 x 32)" in text, text[:200]
