"""The folder picker the settings page opens: a real file chooser, answered with the keyboard.

The settings window is opened from the tray; its page calls the shell's dialog command through the
shell's script side, the way the settings view's "Choose…" does, while xdotool answers the dialog.
"""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import desktop as dt
from overlay_pages import labelled_page
from page_devtools import Inspector, Page, free_port, inspector_env
from sni_watcher import start_watcher

# Starts the call and leaves its outcome in window.__picked, so that the test can answer the dialog
# while the call is open.
OPEN = """
(() => {{
    window.__picked = null;
    window.__SHELL__.invoke("plugin:dialog|open", {args}).then(
        (answer) => {{ window.__picked = {{ ok: answer }}; }},
        (error) => {{ window.__picked = {{ err: String(error) }}; }},
    );
    return true;
}})()
"""


@pytest.fixture
def settings_page(launch, session_bus, desktop):
    watcher = start_watcher(session_bus)
    program = launch(env=inspector_env(port := free_port()))
    item = watcher.wait_for_item(timeout=30, owner_pid=program.pid)
    item.click("Settings\u2026")
    page = labelled_page(Inspector(port), lambda label: label == "settings", "the settings page")[1]
    dt.wait_until(lambda: page.evaluate("window.__SHELL__ && window.__SHELL__.label") == "settings", 15, "its label")
    yield program, page
    page.close()
    watcher.stop()


def open_picker(page: Page, options: dict) -> None:
    assert page.evaluate(OPEN.format(args=json.dumps({"options": options}))) is True


def picker_window(desktop: dt.Desktop, program: dt.Program, title: str = "Select Folder") -> int:
    def find():
        return [w for w in desktop.visible_windows(program.pids()) if desktop.window_title(w) == title]

    return dt.wait_until(find, 20, f"the {title!r} dialog")[0]


def answer(desktop: dt.Desktop, window: int, key: str) -> None:
    # A key pressed before the dialog has the keyboard focus would go elsewhere.
    desktop.activate(window)
    desktop.key(key)


def picked(page: Page) -> dict:
    return dt.wait_until(lambda: page.evaluate("window.__picked"), 20, "the page's answer")


@pytest.mark.parametrize(
    ("asked", "key", "expected"),
    [
        pytest.param("Pictures/Shots", "Return", "Pictures/Shots", id="chosen"),
        pytest.param("Pictures/Shots", "Escape", None, id="cancelled"),
        # A save folder that does not exist yet: the picker starts at its nearest existing parent.
        pytest.param("Pictures/Shots/not/yet", "Return", "Pictures/Shots", id="missing-folder"),
    ],
)
def test_folder_picker_answers_the_chosen_folder_or_null(settings_page, desktop, home, asked, key, expected):
    program, page = settings_page
    (home.root / "Pictures" / "Shots").mkdir(parents=True)

    open_picker(page, {"directory": True, "defaultPath": str(home.root / asked)})
    window = picker_window(desktop, program)
    # The event loop stays free while the dialog is open: other commands are answered meanwhile.
    assert page.evaluate('window.__SHELL__.invoke("get_settings", {})')["fileNamePattern"]
    assert page.evaluate("window.__picked") is None

    answer(desktop, window, key)
    assert picked(page) == {"ok": str(home.root / expected) if expected else None}
    dt.wait_until(lambda: window not in desktop.visible_windows(program.pids()), 10, "the dialog to close")
    assert not (home.root / "Pictures" / "Shots" / "not").exists()


def test_folder_picker_refuses_options_of_the_wrong_type(settings_page, desktop):
    program, page = settings_page
    open_picker(page, {"directory": "yes"})
    assert picked(page) == {
        "err": 'invalid args `options` for command `plugin:dialog|open`: invalid type: string "yes", '
        "expected a boolean"
    }
    assert [w for w in desktop.visible_windows(program.pids()) if desktop.window_title(w) == "Select Folder"] == []
