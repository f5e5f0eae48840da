"""A second launch hands its arguments to the running program: `--capture` and the word after it
ask for a capture, anything else opens the settings window (see test_startup for the plain case).
`--help` and `--version` are answered by the launched process itself, which then ends."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

import capture_helpers as ch
import desktop as dt


@pytest.mark.parametrize(
    ("args", "outcome"),
    [
        pytest.param(("--capture", "fullscreen"), "fullscreen", id="fullscreen"),
        pytest.param(("--capture",), "area", id="area"),
        pytest.param(("--capture", "window"), "window", id="window"),
        # The mode word is compared exactly; anything else is an area capture.
        pytest.param(("--capture", "Window"), "area", id="capital-W-is-area"),
        pytest.param(("a", "--capture", "--capture", "fullscreen"), "area", id="first-flag-counts"),
        # Only the exact word --capture asks for a capture.
        pytest.param(("--capture=fullscreen",), "settings", id="flag-with-value"),
        pytest.param(("--captures",), "settings", id="longer-flag"),
    ],
)
def test_second_launch_forwards_its_request(desktop, launch, home, session_bus, args, outcome):
    first = ch.started(launch)
    ch.second_launch(launch, session_bus, first, *args)

    if outcome == "settings":
        shown = dt.wait_until(lambda: ch.windows_of(desktop, first), 20, "the settings window")
        assert [(title, geometry[2:]) for _, title, geometry in shown] == [("Glintra Settings", ch.SETTINGS_SIZE)]
        assert ch.count(first, ch.CAPTURED) == 0
        return

    first.wait_for_stdout(ch.CAPTURED)
    if outcome == "fullscreen":
        # The windows as they are while the toast shows: it closes itself soon after.
        shown = ch.wait_for_placed_toast(desktop, first, ch.FULL_SCREEN_TOAST)
        # No settings window next to the toast.
        assert [geometry[2:] for _, _, geometry in shown] == [ch.TOAST_SIZE]
        [picture] = ch.saved_pictures(home)
        assert [entry["path"] for entry in ch.history(home)] == [str(picture)]
    else:
        ch.wait_for_overlay(desktop, first)
        assert ch.frame_info(first)["mode"] == outcome
        assert ch.saved_pictures(home) == []
        assert [title for _, title, _ in ch.windows_of(desktop, first)] == ["Glintra"]
    assert ch.count(first, ch.CAPTURED) == 1
    assert not ch.ANY_ERROR.search(first.stdout), first.stdout


def project_version() -> str:
    return re.search(r"project\(glintra VERSION (\S+)", (dt.REPO / "native" / "CMakeLists.txt").read_text())[1]


@pytest.mark.parametrize("option", ["--help", "--version"])
def test_help_and_version_answer_at_once_and_reach_no_running_program(desktop, launch, home, session_bus, option):
    def answer() -> str:
        answering = launch(option)
        assert answering.wait_exit(timeout=15) == 0, answering.stderr
        assert answering.stderr == ""
        return answering.stdout

    alone = answer()
    if option == "--version":
        assert alone == f"Glintra {project_version()}\n"
    else:
        assert alone.startswith("Usage: glintra [--capture [fullscreen|window]]\n")
        for form in ("--capture ", "--capture fullscreen ", "--capture window "):
            assert f"\n  {form}" in alone
        # A full-screen capture takes one monitor, not all of them.
        fullscreen = re.search(r"^  --capture fullscreen +(.*\n(?: {24}.*\n)*)", alone, re.M)[1]
        assert " ".join(fullscreen.split()) == ("copy and save, at once, the monitor under the pointer (on Wayland, "
                                                "where the pointer is unknown, the first monitor)"), alone
        for name, path in [("Settings", home.settings_file), ("History", home.app_data / "history.json"),
                           ("Log", home.log_file)]:
            assert re.search(rf"^{name}: +{re.escape(str(path))}$", alone, re.M), alone
    # Nothing started: no log, no bus name.
    assert not home.log_file.exists()
    assert session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) is None

    first = ch.started(launch)
    dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == first.pid, 10,
                  "the first instance to own its bus name")
    assert answer() == alone
    # Had the option been handed over, the running program would have opened its settings window
    # before the capture asked for next.
    ch.second_launch(launch, session_bus, first, "--capture")
    ch.wait_for_overlay(desktop, first)
    assert [title for _, title, _ in ch.windows_of(desktop, first)] == ["Glintra"]


def test_a_second_launch_hands_over_without_loading_the_program(desktop, launch, session_bus):
    """Most launches while the program runs ask it for a capture: the asking process reaches the running
    one with the C and C++ runtimes alone, none of the program's libraries, not even GIO's."""
    first = ch.started(launch)
    dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == first.pid, 10,
                  "the first instance to own its bus name")
    second = launch("--capture", env={"LD_DEBUG": "files"})
    assert second.wait_exit(timeout=15) == 0, second.stderr
    loaded = {Path(name).name.split(".so")[0] for name in re.findall(r"\sfile=(\S+) \[", second.stderr)}
    assert loaded <= {"libc", "libm", "libstdc++", "libgcc_s"}, sorted(loaded)
    ch.wait_for_overlay(desktop, first)
