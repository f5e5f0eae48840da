"""Captures on a desktop of two monitors of different sizes side by side: one overlay exactly on each
monitor, shown in time even when their pages hang, a second request dropped while they show, the
full-screen capture of the monitor under the pointer, and each monitor's frame served to the page."""

from __future__ import annotations

import hashlib
import json
import os
import re
import signal
import subprocess
import time

import capture_helpers as ch
import desktop as dt
from page_devtools import Page
from two_monitors import (  # noqa: F401 - desktop, screen and glintra are fixtures
    FALLBACK_DELAY,
    MONITORS,
    SLACK,
    cancel_later,
    crop,
    desktop,
    glintra,
    screen,
)


def web_processes(program: dt.Program) -> list[int]:
    return dt.web_processes(program.pid)


def window_state(desktop: dt.Desktop, window: int) -> tuple[set[str], int]:
    """The window manager's state atoms of a window and the workspace it is on."""
    text = desktop.tool("xprop", "-id", str(window), "_NET_WM_STATE", "_NET_WM_DESKTOP").stdout.decode()
    states = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", text)
    workspace = re.search(r"_NET_WM_DESKTOP\(CARDINAL\) = (\d+)", text)
    return (set(states.group(1).split(", ")) if states else set()), int(workspace.group(1)) if workspace else -1


def placements(glintra: ch.Glintra) -> dict[str, tuple[int, int, int, int]]:
    return {m["label"]: tuple(int(v) for v in m.group("x", "y", "width", "height")) for m in ch.PLACED.finditer(glintra.program.stdout)}


def wait_mapped_overlays(glintra: ch.Glintra) -> dict[tuple[int, int, int, int], int]:
    """Polls from the moment of a request until an overlay is mapped on each monitor; gives them and
    notes when they were seen (seconds from the spawn)."""
    overlays = dt.wait_until(lambda: (o := glintra.overlays()) and len(o) == len(MONITORS) and o, 15,
                             "an overlay on each monitor", interval=0.02)
    glintra.mapped_at = time.monotonic() - glintra.program.started_at
    return overlays


def assert_overlays_on_their_monitors(glintra: ch.Glintra, overlays: dict, shown_by: float) -> None:
    """overlay-i was placed on monitor i and both were shown and mapped by `shown_by` (seconds from
    the spawn): exactly one overlay per monitor, above everything, on every workspace, out of the
    taskbar."""
    assert placements(glintra) == {f"overlay-{i}": rect for i, rect in enumerate(MONITORS)}
    for index in (-2, -1):
        late = glintra.arrival(ch.SHOWN, index) - shown_by
        assert late <= SLACK, f"an overlay was shown {late:.2f} s late"
    assert glintra.mapped_at <= shown_by + 2 * SLACK, f"overlays mapped {glintra.mapped_at - shown_by:.2f} s late"
    for window in overlays.values():
        assert glintra.desktop.window_title(window) == "Glintra"
        states, workspace = window_state(glintra.desktop, window)
        assert {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= states, states
        assert workspace == 0xFFFFFFFF
        # Listed nowhere, an overlay carries none of the program's icon (each one drawn costs the
        # next capture a screenful of memory shared with the server); the window manager may give
        # it one of its own.
        assert "Icon (32 x 32)" not in glintra.desktop.tool("xprop", "-id", str(window), "_NET_WM_ICON").stdout.decode()


# ---------------------------------------------------------------- overlays


def test_area_capture_puts_one_overlay_on_each_monitor_and_drops_requests_while_they_show(glintra: ch.Glintra):
    glintra.request("--capture")
    overlays = wait_mapped_overlays(glintra)
    glintra.wait_count(ch.SHOWN, 2)
    assert [m["monitors"] for m in ch.CAPTURED.finditer(glintra.program.stdout)] == ["2"]
    # Each overlay is shown by its page, or else by the timer 1.5 s after the overlays were built.
    assert_overlays_on_their_monitors(glintra, overlays, glintra.arrival(ch.OVERLAYS_BUILT) + FALLBACK_DELAY)

    # Shown overlays mean a capture in progress: a second launch and the hotkey are both dropped.
    glintra.request("--capture")
    glintra.wait_count(ch.DROPPED, 1)
    glintra.desktop.key("ctrl+shift+2")
    glintra.wait_count(ch.DROPPED, 2)
    time.sleep(0.5)  # a capture that ran all the same would have logged by now
    assert glintra.count(ch.CAPTURED) == 1
    assert glintra.count(ch.STALE) == 0 and not ch.CAPTURE_FAILED.search(glintra.program.stdout)
    assert glintra.overlays() == overlays

    # Once cancelled, the next request captures again and reuses the labels.
    overlay_page = glintra.page("overlay-1")
    cancel_later(overlay_page)
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
    glintra.request("--capture")
    overlays = wait_mapped_overlays(glintra)
    glintra.wait_count(ch.SHOWN, 4)
    assert glintra.count(ch.CAPTURED) == 2
    assert_overlays_on_their_monitors(glintra, overlays, glintra.arrival(ch.OVERLAYS_BUILT, 1) + FALLBACK_DELAY)


def test_overlays_whose_pages_hang_are_shown_by_the_timer_after_one_and_a_half_seconds(glintra: ch.Glintra):
    # The settings window starts the web process that the overlays' pages will share; stopped,
    # it lets no page report ready.
    glintra.request()
    [web] = dt.wait_until(lambda: web_processes(glintra.program), 20, "the settings window's web process")
    glintra.page("settings").close()
    os.kill(web, signal.SIGSTOP)
    try:
        glintra.request("--capture")
        overlays = wait_mapped_overlays(glintra)
        glintra.wait_count(ch.NOT_READY, 2)
        glintra.wait_count(ch.SHOWN, 2)
        built = glintra.arrival(ch.OVERLAYS_BUILT)
        assert sorted(m["label"] for m in ch.NOT_READY.finditer(glintra.program.stdout)) == ["overlay-0", "overlay-1"]
        for index in range(2):
            shown_after = glintra.arrival(ch.SHOWN, index) - built
            assert FALLBACK_DELAY - 0.05 <= shown_after <= FALLBACK_DELAY + SLACK, shown_after
        assert_overlays_on_their_monitors(glintra, overlays, built + FALLBACK_DELAY)
        assert web_processes(glintra.program) == [web], "the overlays started a web process of their own"
    finally:
        os.kill(web, signal.SIGCONT)


# ---------------------------------------------------------------- full screen

TOAST_LABEL = re.compile(r"toast-[0-9a-f]{32}")
TOAST_PLACE = ((MONITORS[0][2] - 340) // 2, 48, 340, 52)

# Pointer positions and the monitor a full-screen capture then takes: left and top edges inside,
# right and bottom edges outside; a pointer on no monitor gives the primary one.
POINTER_CASES = [
    ((2500, 600), 1),
    ((1920, 1023), 1),
    ((1919, 1079), 0),
    ((2000, 1050), 0),  # below the second monitor, on none
]


def test_full_screen_capture_takes_the_monitor_under_the_pointer(glintra: ch.Glintra, home: dt.Home, screen: bytes):
    for done, (pointer, index) in enumerate(POINTER_CASES, start=1):
        # The toast of the capture before must not end up in this one.
        dt.wait_until(lambda: not glintra.windows(), 15, "the program's windows to go")
        glintra.desktop.tool("xdotool", "mousemove", "--sync", *map(str, pointer))
        glintra.request("--capture", "fullscreen")
        history_file = home.app_data / "history.json"
        entries = dt.wait_until(
            lambda: history_file.exists() and len(json.loads(history_file.read_text())) == done
            and json.loads(history_file.read_text()), 20, f"history entry {done}")
        entry = entries[0]  # the newest comes first
        # Whichever monitor was taken, the toast shows at the top of the primary one. It goes after
        # 1.9 s: look at it first, its place and its text in one look.
        shown = dt.wait_until(lambda: TOAST_PLACE in glintra.windows().values() and ch.toasts(glintra), 20,
                              "the toast on the primary monitor with its text")
        assert [(TOAST_LABEL.fullmatch(label) is not None, text) for label, text in shown] == [
            (True, "Full screen copied and saved")]
        _, _, width, height = MONITORS[index]
        assert (entry["width"], entry["height"]) == (width, height), (pointer, entry)
        saved = subprocess.run(["convert", entry["path"], "-depth", "8", "rgba:-"], capture_output=True,
                               check=True).stdout
        assert saved == crop(screen, MONITORS[index]), f"pointer {pointer}: the file is not monitor {index}"
        clip = glintra.desktop.tool("xclip", "-selection", "clipboard", "-t", "image/png", "-o").stdout
        pasted = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=clip, capture_output=True,
                                check=True).stdout
        assert pasted == saved, f"pointer {pointer}: the clipboard differs from the file"
    assert glintra.count(ch.CAPTURED) == len(POINTER_CASES)
    assert not ch.CAPTURE_FAILED.search(glintra.program.stdout)


# ---------------------------------------------------------------- frames through the gln scheme

# Fetches a scheme path from the page and describes the answer without carrying the bytes back.
FETCH = """
fetch("gln://localhost/{path}").then(async (answer) => {{
    const bytes = await answer.arrayBuffer();
    const digest = await crypto.subtle.digest("SHA-256", bytes);
    return {{
        status: answer.status,
        type: answer.headers.get("content-type"),
        cache: answer.headers.get("cache-control"),
        length: bytes.byteLength,
        sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join(""),
        text: answer.ok ? "" : new TextDecoder().decode(bytes),
    }};
}})
"""


def fetched(page: Page, path: str) -> dict:
    return page.evaluate(FETCH.format(path=path), timeout=30)


def test_each_overlay_frame_is_served_until_the_capture_is_cancelled(glintra: ch.Glintra, screen: bytes):
    glintra.request("--capture")
    glintra.wait_count(ch.SHOWN, 2)
    page = glintra.page("overlay-0")
    info = page.evaluate("window.__SHELL__.invoke('get_frame_info', {})")
    assert (info["imageW"], info["imageH"], info["isPrimary"], info["mode"]) == (1920, 1080, True, "area")

    # Every window may fetch every frame; each is exactly its monitor's pixels.
    for index, rect in enumerate(MONITORS):
        pixels = crop(screen, rect)
        answer = fetched(page, f"frame/overlay-{index}")
        assert answer == {
            "status": 200,
            "type": "application/octet-stream",
            "cache": "no-store",
            "length": rect[2] * rect[3] * 4,
            "sha256": hashlib.sha256(pixels).hexdigest(),
            "text": "",
        }, f"frame/overlay-{index}"
    missing = fetched(page, "frame/overlay-2")
    assert (missing["status"], missing["text"]) == (404, "no frame")

    cancel_later(page)
    page.close()
    dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")

    # The settings window asks for the same frames once the capture is over.
    glintra.request()
    settings = glintra.page("settings")
    for index in range(len(MONITORS)):
        answer = fetched(settings, f"frame/overlay-{index}")
        assert (answer["status"], answer["text"], answer["type"]) == (404, "no frame", None)
