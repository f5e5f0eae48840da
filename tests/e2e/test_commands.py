"""The settings window's real page calls the program's commands and gets their exact answers.

The page is driven through WebKit's remote inspector (see page_devtools.py): the test makes the
page send each command through the shell's script side, the way the page's own backend does, and
reads back what the page received.
"""

from __future__ import annotations

import json
import time

import pytest

import capture_helpers as ch
import desktop as dt
from overlay_pages import labelled_page
from page_devtools import Inspector, Page, free_port, inspector_env


# Sends a command from the page; gives {"ok": answer} or {"err": the rejection's value}.
CALL = """
window.__SHELL__.invoke({cmd}, {args}).then(
    (answer) => ({{ ok: answer }}),
    (error) => ({{ err: error instanceof Error ? "Error: " + error.message : error }}),
)
"""

# The raw answer: HTTP status and body text, sent the way the shell's script side sends a command.
WIRE = """
fetch("ipc://localhost/" + encodeURIComponent({cmd}), {{
    method: "POST",
    body: {body},
    headers: {{ "Content-Type": "application/json" }},
}}).then(async (answer) => [answer.status, await answer.text()])
"""

DECLARATION_ORDER = [
    "hotkeyArea",
    "hotkeyFullscreen",
    "hotkeyWindow",
    "saveFolder",
    "fileNamePattern",
    "format",
    "jpgQuality",
    "afterCaptureDefault",
    "autoSaveCopies",
    "launchAtLogin",
    "showSizeLabel",
    "defaultColor",
    "defaultStroke",
]


def defaults(home: dt.Home) -> dict:
    return {
        "hotkeyArea": "CmdOrCtrl+Shift+2",
        "hotkeyFullscreen": "CmdOrCtrl+Shift+1",
        "hotkeyWindow": "CmdOrCtrl+Shift+7",
        "saveFolder": f"{home.root}/Pictures/Glintra",
        "fileNamePattern": "Glintra {YYYY-MM-DD} at {HH.mm.ss}",
        "format": "png",
        "jpgQuality": 90,
        "afterCaptureDefault": "copy",
        "autoSaveCopies": True,
        "launchAtLogin": False,
        "showSizeLabel": True,
        "defaultColor": "#FF3B30",
        "defaultStroke": 4,
    }


def call(page: Page, cmd: str, args: str = "{}") -> dict:
    """args is script text, so that a test can send what JSON cannot say (raw bytes)."""
    return page.evaluate(CALL.format(cmd=json.dumps(cmd), args=args))


def wire(page: Page, cmd: str, body: str = "{}") -> tuple[int, str]:
    status, text = page.evaluate(WIRE.format(cmd=json.dumps(cmd), body=json.dumps(body)))
    return status, text


def open_settings_page(launch, session_bus: dt.SessionBus, port: int) -> tuple[dt.Program, Page]:
    """Starts the program, opens the settings window with a second start and connects to its page."""
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    dt.wait_until(
        lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == program.pid, 15, "the single-instance name"
    )
    # The second start must not try to serve an inspector of its own on the same port.
    assert launch(unset=("WEBKIT_INSPECTOR_HTTP_SERVER",)).wait_exit(timeout=15) == 0
    page = labelled_page(Inspector(port), lambda label: label == "settings", "the settings page")[1]
    dt.wait_until(lambda: page.evaluate("window.__SHELL__ && window.__SHELL__.label") == "settings", 15, "its label")
    return program, page


@pytest.fixture
def settings_page(launch, session_bus):
    program, page = open_settings_page(launch, session_bus, free_port())
    yield program, page
    page.close()


def stored_settings(home: dt.Home) -> dict | None:
    try:
        return json.loads(home.settings_file.read_text()).get("settings")
    except FileNotFoundError:
        return None


class TestSettingsCommands:
    def test_get_settings_answers_the_defaults_in_declaration_order(self, settings_page, home):
        _, page = settings_page
        answer = call(page, "get_settings")
        assert answer == {"ok": defaults(home)}
        assert list(answer["ok"]) == DECLARATION_ORDER

    def test_answers_travel_as_compact_json(self, settings_page, home):
        _, page = settings_page
        status, text = wire(page, "get_settings")
        assert status == 200
        assert text == json.dumps(defaults(home), separators=(",", ":"), ensure_ascii=False)

    def test_set_settings_sanitises_stores_and_answers_what_get_settings_then_gives(self, settings_page, home):
        _, page = settings_page
        given = {
            "jpgQuality": 5,
            "format": "JPG",
            "fileNamePattern": "   ",
            "saveFolder": "/tmp/my shots ",
            "defaultStroke": 33,
            "afterCaptureDefault": "save",
            "notAField": [1, 2],
        }
        answer = call(page, "set_settings", json.dumps({"settings": given}))
        expected = defaults(home) | {
            "jpgQuality": 10,
            "saveFolder": "/tmp/my shots ",
            "defaultStroke": 32,
            "afterCaptureDefault": "save",
        }
        assert answer == {"ok": expected}
        assert list(answer["ok"]) == DECLARATION_ORDER

        # The file is written before the answer; it holds the stored form, keys sorted.
        on_disk = stored_settings(home)
        assert on_disk == expected
        assert list(on_disk) == sorted(DECLARATION_ORDER)

        set_text = page.evaluate(
            "window.__SHELL__.invoke('set_settings', { settings: "
            + json.dumps(given)
            + " }).then(JSON.stringify)"
        )
        assert wire(page, "get_settings") == (200, set_text)

    def test_a_save_folder_in_the_home_is_stored_in_full_and_a_relative_one_is_refused(self, settings_page, home):
        _, page = settings_page
        answer = call(page, "set_settings", json.dumps({"settings": {"saveFolder": "~/Shots"}}))
        assert answer == {"ok": defaults(home) | {"saveFolder": f"{home.root}/Shots"}}
        assert stored_settings(home)["saveFolder"] == f"{home.root}/Shots"

        for folder in ("Relative Shots", " /tmp/shots "):
            refused = call(page, "set_settings", json.dumps({"settings": {"saveFolder": folder}}))
            assert refused == {"err": f"The save folder must be a full path, starting with / or ~/: {folder}"}
        assert call(page, "get_settings")["ok"]["saveFolder"] == f"{home.root}/Shots"
        assert stored_settings(home)["saveFolder"] == f"{home.root}/Shots"

    def test_set_settings_with_a_bad_argument_changes_nothing(self, settings_page, home):
        _, page = settings_page
        before = call(page, "get_settings")
        answers = {name: call(page, "set_settings", args) for name, (args, _) in BAD_SETTINGS.items()}
        assert answers == {name: {"err": error} for name, (_, error) in BAD_SETTINGS.items()}
        assert call(page, "get_settings") == before
        assert stored_settings(home) is None  # never written: nothing was ever set


# Arguments of set_settings that fail to decode: (script text of the arguments, the answer's error).
BAD_SETTINGS = {
    "text-for-u8": (
        '{ settings: { jpgQuality: "high" } }',
        'invalid args `settings` for command `set_settings`: invalid type: string "high", expected u8',
    ),
    "u8-out-of-range": (
        "{ settings: { jpgQuality: 256 } }",
        "invalid args `settings` for command `set_settings`: invalid value: integer `256`, expected u8",
    ),
    "null-flag": (
        "{ settings: { autoSaveCopies: null } }",
        "invalid args `settings` for command `set_settings`: invalid type: null, expected a boolean",
    ),
    "not-a-record": (
        "{ settings: 5 }",
        "invalid args `settings` for command `set_settings`: invalid type: integer `5`, expected struct Settings",
    ),
    "missing": (
        "{}",
        "invalid args `settings` for command `set_settings`: command set_settings missing required key settings",
    ),
    "bytes-payload": (
        "new Uint8Array([123, 125])",
        "invalid args `settings` for command `set_settings`: command set_settings expected a value for key "
        "settings but the IPC call used a bytes payload",
    ),
}

AREA_UNKNOWN = (
    "invalid args `mode` for command `start_capture`: unknown variant `Area`, expected one of `area`, `fullscreen`, "
    "`window`"
)

# Arguments that the dispatcher refuses before any body runs: (command, script text, the error).
BAD_ARGUMENTS = {
    "mode-in-capitals": ("start_capture", '{ mode: "Area" }', AREA_UNKNOWN),
    "mode-read-before-delay": ("start_capture", '{ mode: "Area", delayS: 300 }', AREA_UNKNOWN),
    "delay-too-long": (
        "start_capture",
        '{ mode: "area", delayS: 300 }',
        "invalid args `delayS` for command `start_capture`: invalid value: integer `300`, expected u8",
    ),
    "delay-negative": (
        "start_capture",
        '{ mode: "area", delayS: -1 }',
        "invalid args `delayS` for command `start_capture`: invalid value: integer `-1`, expected u8",
    ),
    "delay-fraction": (
        "start_capture",
        '{ mode: "area", delayS: 2.5 }',
        "invalid args `delayS` for command `start_capture`: invalid type: floating point `2.5`, expected u8",
    ),
    "mode-missing": (
        "start_capture",
        "{ delayS: 1 }",
        "invalid args `mode` for command `start_capture`: command start_capture missing required key mode",
    ),
    "focus-as-text": (
        "overlay_ready",
        '{ focus: "yes" }',
        'invalid args `focus` for command `overlay_ready`: invalid type: string "yes", expected a boolean',
    ),
    "id-as-number": (
        "copy_history_item",
        "{ id: 7 }",
        "invalid args `id` for command `copy_history_item`: invalid type: integer `7`, expected a string",
    ),
}

# Commands the settings window may send as it is: (command, script text, the answer).
PLAIN_ANSWERS = {
    "check-permission": ("check_screen_permission", "{}", {"ok": True}),
    "request-permission": ("request_screen_permission", "{}", {"ok": True}),
    # Commands without arguments never look at the body, whatever it holds.
    "bytes-ignored": ("check_screen_permission", "new Uint8Array([1, 2, 3])", {"ok": True}),
    "cancel-with-junk": ("cancel_capture", '{ anything: ["at", "all"] }', {"ok": None}),
    # The settings window has neither a frame nor a pin.
    "no-frame": ("get_frame_info", "{}", {"err": "No frame for this window"}),
    "no-pin": ("get_pin_info", "{}", {"err": "Pin not found"}),
}


class TestDispatch:
    def test_unknown_commands_are_not_found(self, settings_page):
        _, page = settings_page
        names = ["Get_Settings", "get_settings ", "no_such_command", "copy-text", "plugin_log"]
        assert {name: call(page, name) for name in names} == {
            name: {"err": f"Command {name} not found"} for name in names
        }
        status, text = wire(page, "Get_Settings")
        assert status >= 400
        assert text == '"Command Get_Settings not found"'

    def test_bad_arguments_are_refused_with_the_argument_named(self, settings_page, desktop):
        program, page = settings_page
        windows_before = desktop.visible_windows(program.pids())
        answers = {name: call(page, cmd, args) for name, (cmd, args, _) in BAD_ARGUMENTS.items()}
        assert answers == {name: {"err": error} for name, (_, _, error) in BAD_ARGUMENTS.items()}
        # A capture that started anyway would by now have opened overlays, or failed and said so in
        # the log and in a toast.
        time.sleep(1.5)
        assert "capture failed" not in program.stdout
        assert desktop.visible_windows(program.pids()) == windows_before

    def test_commands_answer_for_the_calling_window(self, settings_page):
        _, page = settings_page
        answers = {name: call(page, cmd, args) for name, (cmd, args, _) in PLAIN_ANSWERS.items()}
        assert answers == {name: answer for name, (_, _, answer) in PLAIN_ANSWERS.items()}


def test_restart_app_comes_back_as_the_single_instance(launch, home, desktop, session_bus):
    port = free_port()
    program, page = open_settings_page(launch, session_bus, port)
    # The answer never comes: the process is replaced before it could be sent. Sent a little later,
    # so that the inspector's own answer gets out first.
    page.evaluate("setTimeout(() => window.__SHELL__.invoke('restart_app', {}), 300)")
    page.close()

    dt.wait_until(lambda: len(ch.START.findall(program.stdout)) == 2, 30, "the restarted program's start record")
    assert program.running()
    # The same process, its image replaced: it owns the single-instance name again.
    dt.wait_until(
        lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == program.pid, 15, "the single-instance name"
    )
    # The old settings window went with the old run.
    dt.wait_until(lambda: desktop.visible_windows(program.pids()) == [], 15, "the old windows to go")

    # A second start still reaches it, and the new run's page answers commands.
    assert launch(unset=("WEBKIT_INSPECTOR_HTTP_SERVER",)).wait_exit(timeout=15) == 0
    shown = dt.wait_until(lambda: desktop.visible_windows(program.pids()), 20, "the settings window")
    assert [desktop.window_title(window) for window in shown] == ["Glintra Settings"]
    page = labelled_page(Inspector(port), lambda label: label == "settings", "the new settings page")[1]
    try:
        dt.wait_until(lambda: page.evaluate("window.__SHELL__ && window.__SHELL__.label") == "settings", 15, "its label")
        assert call(page, "get_settings") == {"ok": defaults(home)}
    finally:
        page.close()
