"""A web process that dies under the program (the kernel's memory killer, a WebKit fault) takes only
its pages with it: the program keeps running, each window whose page went is dealt with, the log
says what happened, and the next capture copies the right pixels at once."""

from __future__ import annotations

import os
import re
import signal
import subprocess
from typing import Callable

import pytest

import capture_helpers as ch
import desktop as dt
from screen_capture import known_region, mismatch, png_rgb, png_size
from overlay_pages import labelled_page
from pin_helpers import REGION, Pins

KEPT_ENDED = ch.record("WARN", "shell", re.escape("the kept web process ended (crashed); the next window starts another"))
CAPTURE_ENDED = ch.record("WARN", "glintra_lib", re.escape("capture ended: the page of overlay-0 crashed"))
CAPTURE_LOST_TOAST = "Capture failed: the page crashed"
SETTINGS_FORM = "document.body.innerText.includes('Glintra settings')"
# Away from the pin, the settings window and the toasts: the background shows there in every case.
NEXT_REGION = (1500, 700, 320, 360)


def page_reloaded(label: str, escape: bool = True) -> re.Pattern:
    label = re.escape(label) if escape else label
    return ch.record("WARN", "glintra_lib", rf"the page of (?P<label>{label}) crashed; loading it again")


def web_processes(program: dt.Program) -> list[int]:
    return dt.web_processes(program.pid)


def kill_web_processes(program: dt.Program) -> None:
    """Kills every web process of the program at once, as the memory killer would: no goodbye."""
    victims = web_processes(program)
    assert victims, f"the program runs no web process\nstdout:\n{program.stdout}"
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    dt.wait_until(lambda: not set(victims) & set(web_processes(program)), 10, f"the web processes {victims} to end")


def settings_page_drawn(pins: Pins) -> bool:
    _, page = labelled_page(pins.inspector, lambda label: label == "settings", "the settings page")
    try:
        return page.evaluate(SETTINGS_FORM)
    finally:
        page.close()


# ---------------------------------------------------------------- the cases: (state before, check after)


def idle_after_full_screen_capture(pins: Pins, launch, session_bus) -> Callable[[], None]:
    ch.wait_started_up(pins.program)
    pins.screen.key(ch.FULLSCREEN_KEY[0])
    ch.wait_for_toast(ch.Glintra(pins.program, pins.inspector), ch.FULL_SCREEN_TOAST)
    dt.wait_until(lambda: not pins.windows(), 10, "the toast to close")

    def handled() -> None:
        pins.program.wait_for_stdout(KEPT_ENDED, timeout=10)

    return handled


def overlay_open(pins: Pins, launch, session_bus) -> Callable[[], None]:
    pins.open_area_overlay()
    pins.select((100, 100), (400, 300))

    def handled() -> None:
        # Closed, not left over the screen with no page to take the keys.
        pins.wait_overlays_gone()
        ch.wait_for_toast(ch.Glintra(pins.program, pins.inspector), CAPTURE_LOST_TOAST)
        pins.program.wait_for_stdout(CAPTURE_ENDED, timeout=10)
        assert pins.screen.clipboard() is None

    return handled


def pin_open(pins: Pins, launch, session_bus) -> Callable[[], None]:
    window, page = pins.make_pin()
    page.close()

    def handled() -> None:
        label = pins.program.wait_for_stdout(page_reloaded(r"pin-[0-9a-f]{32}", escape=False), timeout=10)["label"]
        _, page = labelled_page(pins.inspector, lambda text: text == label, "the reloaded pin page")
        try:
            dt.wait_until(lambda: page.evaluate("document.querySelector('canvas') !== null"), 10, "the pin's image")
        finally:
            page.close()
        assert pins.pin_windows() == [window]
        pins.wait_shows_region(window, REGION)

    return handled


def settings_open(pins: Pins, launch, session_bus) -> Callable[[], None]:
    ch.second_launch(launch, session_bus, pins.program)
    dt.wait_until(lambda: settings_page_drawn(pins), 20, "the settings form")
    [window] = pins.screen.windows_titled([pins.program.pid], "Glintra Settings")

    def handled() -> None:
        pins.program.wait_for_stdout(page_reloaded("settings"), timeout=10)
        dt.wait_until(lambda: settings_page_drawn(pins), 20, "the settings form drawn again")
        assert pins.screen.windows_titled([pins.program.pid], "Glintra Settings") == [window]

    return handled


# Each leaves the program in its state and gives the check of how the program dealt with the end.
CASES = {
    "idle after a full-screen capture": idle_after_full_screen_capture,
    "overlay open": overlay_open,
    "pin open": pin_open,
    "settings window open": settings_open,
}


def copy_a_new_capture(pins: Pins) -> None:
    x, y, w, h = NEXT_REGION
    pins.open_area_overlay()
    pins.select((x, y), (x + w, y + h))
    pins.screen.key("Return")
    pins.wait_overlays_gone()
    # The clipboard may still hold an earlier capture for a moment.
    clip = dt.wait_until(lambda: (found := pins.screen.clipboard()) and png_size(found) == (w, h) and found, 10,
                         f"a PNG of {w} x {h} on the clipboard")
    assert mismatch(png_rgb(clip), known_region(*NEXT_REGION), w) == ""


@pytest.mark.parametrize("prepare", CASES.values(), ids=CASES.keys())
def test_the_program_outlives_its_web_process_and_captures_at_once(prepare, pins: Pins, launch, session_bus):
    handled = prepare(pins, launch, session_bus)
    kill_web_processes(pins.program)
    try:
        handled()
        copy_a_new_capture(pins)
    except AssertionError:
        if not pins.program.running():
            pytest.fail(f"the program ended with status {pins.program.process.returncode}\n"
                        f"stdout:\n{pins.program.stdout}\nstderr:\n{pins.program.stderr}")
        raise
    assert pins.program.running()


# Preloaded into the program, and through its environment into its web processes: the first web
# process of the test ends as it starts, before it has told WebKit its process id, as one that a
# broken graphics driver or the memory killer ends at once. Those after it run.
DIE_AT_START = r"""
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void die_at_start(void) {
    char name[32] = {0};
    int comm = open("/proc/self/comm", O_RDONLY);
    if (comm < 0)
        return;
    ssize_t got = read(comm, name, sizeof name - 1);
    close(comm);
    if (got <= 0 || strncmp(name, "WebKitWebProces", 15) != 0)
        return;
    const char* marker = getenv("GLINTRA_TEST_DEATH_MARKER");
    if (!marker || open(marker, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600) < 0)
        return;
    kill(getpid(), SIGKILL);
}
"""
WEBKIT_FATAL = ch.record("ERROR", "gtk", r"readPIDFromPeer: .*")
RESTARTED = ch.record("WARN", "glintra_lib", r"started again after a fatal error: (?P<reason>readPIDFromPeer: .*)")
RESTARTED_TOAST = "Glintra restarted after an error: {}"


def test_a_web_process_that_dies_as_it_starts_restarts_the_program_which_says_so(
        launch, screen: dt.Desktop, session_bus, tmp_path):
    source = tmp_path / "die_at_start.c"
    source.write_text(DIE_AT_START)
    library = tmp_path / "die_at_start.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    marker = tmp_path / "died"

    glintra = ch.started(launch, env={"LD_PRELOAD": str(library), "GLINTRA_TEST_DEATH_MARKER": str(marker)},
                         desktop=screen)
    # The warm-up's web process a second after the start is the one that dies; WebKit's fatal error
    # would end the program there. The same process starts again instead.
    ch.wait_count(glintra.program, ch.START, 2, timeout=30)
    assert marker.exists()
    assert glintra.program.running(), glintra.program.stderr
    assert ch.count(glintra.program, WEBKIT_FATAL) == 1, glintra.program.stdout
    reason = glintra.program.wait_for_stdout(RESTARTED, timeout=10)["reason"]
    dt.wait_until(lambda: session_bus.name_owner_pid(dt.SINGLE_INSTANCE_NAME) == glintra.program.pid, 15,
                  "the single-instance name, held again")
    ch.wait_for_toast(glintra, RESTARTED_TOAST.format(reason))

    # The hotkeys are held again, and a capture runs in a web process that lives.
    ch.wait_hotkeys_held(screen, [ch.FULLSCREEN_KEY], starting=glintra.program)
    screen.key(ch.FULLSCREEN_KEY[0])
    ch.wait_for_toast(glintra, ch.FULL_SCREEN_TOAST)
    assert glintra.program.running()
    assert ch.count(glintra.program, ch.START) == 2
