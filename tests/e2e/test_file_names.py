"""File-name patterns and save folders that no file system takes as they are, as a user meets them:
a NUL in the pattern (the path would end at it, and every numbered name after the first would seem
taken), a pattern longer than a file name may be, and a save folder typed with a control character
into the Settings window."""

from __future__ import annotations

import json
import re

import pytest

import capture_helpers as ch
import desktop as dt
from overlay_pages import labelled_page
from settings_pages import SettingsWindow

LONG = "L" * 300


@pytest.mark.parametrize(
    ("pattern", "names"),
    [
        # The NUL becomes "-" like the characters no file name holds; the captures may share a second.
        pytest.param("nul\u0000after {ss}", [re.compile(r"nul-after \d\d( \(\d\))?\.png")] * 3, id="nul"),
        # Cut to the file system's 255 bytes before the number and the extension.
        pytest.param(LONG, [re.escape(n) for n in ("L" * 251 + ".png", "L" * 247 + " (2).png", "L" * 247 + " (3).png")],
                     id="too-long"),
    ],
)
def test_every_full_screen_capture_is_saved_whatever_the_pattern(launch, session_bus, home, pattern, names):
    ch.write_settings(home, fileNamePattern=pattern)
    glintra = ch.started(launch, "--capture", "fullscreen")
    for taken in range(1, 4):
        if taken > 1:
            ch.second_launch(launch, session_bus, glintra.program, "--capture", "fullscreen")
        dt.wait_until(lambda: len(ch.history(home)) == taken, 30, f"capture {taken} in the history")

    saved = [entry["path"] for entry in reversed(ch.history(home))]
    assert [p.rsplit("/", 1)[0] for p in saved] == [str(ch.picture_folder(home))] * 3
    for path, name in zip(saved, names):
        assert re.fullmatch(name, path.rsplit("/", 1)[1]), path
    assert sorted(str(p) for p in ch.saved_pictures(home)) == sorted(saved)
    assert all(ch.is_whole_image(open(p, "rb").read()) for p in saved)
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


# Types into a field the way the browser does, with a text xdotool cannot type.
TYPE_INTO = """(() => {
    const input = document.querySelector('input[aria-label="Save folder"]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(input, %s);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return input.value;
})()"""


def test_a_save_folder_with_a_control_character_is_refused_in_the_settings_window(desktop, launch, session_bus, home):
    glintra = ch.started(launch)
    ch.wait_hotkeys_held(desktop, ch.DEFAULT_KEYS, starting=glintra)
    ch.second_launch(launch, session_bus, glintra)
    [(window, _, _)] = dt.wait_until(lambda: ch.windows_of(desktop, glintra), 20, "the settings window")
    page = labelled_page(glintra.inspector, lambda label: label == "settings", "the settings page")[1]
    try:
        dt.wait_until(lambda: page.evaluate("document.body.innerText.includes('Glintra settings')"), 20, "the form")
        view = SettingsWindow(glintra, desktop, window, page)
        # The folder the file system would see is the one before the NUL.
        folder = f"{home.root}/Shots\u0000/elsewhere"
        assert page.evaluate(TYPE_INTO % json.dumps(folder)) == folder
        view.focus()
        view.click("Save")
        footer = dt.wait_until(lambda: view.footer() or None, 15, "the footer's message")
    finally:
        page.close()
    assert footer == "The save folder contains a control character (U+0000)"
    assert not home.settings_file.exists()
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
