"""Overlays prepared ahead of a capture (X11): while the web process is kept, one hidden overlay per
monitor loads its page and waits for its frame. A capture shows the page prepared for it, another is
prepared once it ends, and none covers the screen meanwhile; a monitor that changed, a web process
that died or a capture asked for while they are being prepared still give a working overlay.

The single-monitor cases run on the known picture, so a copy can be compared with exactly the region
that was dragged; the monitor changes run on Xorg's dummy outputs under random pixels."""

from __future__ import annotations

import os
import signal
import time
from pathlib import Path
from typing import Callable, Iterable

import pytest

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh
from overlay_pages import page_with_label, shown_selection
from screen_capture import Capture, known_region, mismatch, png_rgb, png_size
from two_monitors import SLACK, crop, show_noise

REGION = (300, 200, 240, 160)
CAPTURE_ENDED = ch.record("WARN", "glintra_lib", r"capture ended: .*")


def wait_prepared(glintra: ch.Glintra, since: int, count: int, gone: Iterable[str] = ()) -> list[ch.OverlayPage]:
    """The overlay pages once `count` of them are open, each prepared after `since` and none else."""
    return dt.wait_until(lambda: (pages := ch.prepared_overlay_pages(glintra, since, gone)) and len(pages) == count
                         and pages, 20, f"{count} overlay page(s) prepared for the next capture")


def shown_pages(glintra: ch.Glintra, count: int) -> list[ch.OverlayPage]:
    """The overlay pages once `count` of them are open and every one has its frame, by label."""
    found = dt.wait_until(lambda: (pages := ch.overlay_pages(glintra)) and len(pages) == count
                          and not any(page.waiting for page in pages) and pages, 20, f"{count} overlay page(s) shown")
    return sorted(found, key=lambda page: page.label)


def assert_copied_known_region(capture: Capture) -> None:
    """Drags REGION on the open overlay and presses Enter: the clipboard gets exactly its pixels."""
    x, y, width, height = REGION
    capture.select((x, y), (x + width, y + height))
    capture.screen.key("Return")
    capture.wait_overlays_gone()
    clip = dt.wait_until(lambda: (found := capture.screen.clipboard()) and png_size(found) == (width, height)
                         and found, 10, f"a PNG of {width} x {height} on the clipboard")
    assert mismatch(png_rgb(clip), known_region(*REGION), width) == ""


def cancel(capture: Capture, overlay: int) -> int:
    """Presses Escape on the shown overlay and waits until it closes; gives the stdout offset before
    the press."""
    capture.wait_focused(overlay)
    before = len(capture.program.stdout)
    capture.screen.key("Escape")
    capture.wait_overlays_gone()
    return before


@pytest.fixture
def glintra(screen: dt.Desktop, launch) -> ch.Glintra:
    return ch.started(launch, desktop=screen)


def test_a_capture_shows_the_page_prepared_before_it_and_the_next_is_prepared_after(glintra: ch.Glintra):
    [prepared] = wait_prepared(glintra, 0, 1)
    assert prepared.label == "overlay-0"

    capture = Capture(glintra.desktop, glintra.program)
    overlay = capture.open_area_overlay()
    # The page that waited hidden is the one that drew the frame: no other was built.
    assert shown_pages(glintra, 1) == [ch.OverlayPage(prepared.document, "overlay-0", False)]

    ended = cancel(capture, overlay)
    [following] = wait_prepared(glintra, ended, 1, gone=[prepared.document])
    assert following.label == "overlay-0"
    # Hidden: nothing of it on the screen.
    assert glintra.windows() == {}

    capture.open_area_overlay()
    assert shown_pages(glintra, 1) == [ch.OverlayPage(following.document, "overlay-0", False)]
    assert_copied_known_region(capture)
    assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


# The fallback the next case starts the program with, in seconds: the case needs the next overlay
# prepared before the capture's timer goes off, and the steps between (the overlay shown and focused,
# an Escape, the overlay closing, the next one built) took 3 s on two cores shared with a dozen busy
# loops, where the usual 1.5 s leaves the case untried. When the user sees the fallback is no part of
# the case.
CANCELLED_FALLBACK = 10.0


def test_no_overlay_covers_the_screen_after_a_capture_is_cancelled(screen: dt.Desktop, launch, picture: Path):
    """A capture's fallback timer goes off a while after its overlays were built; the next capture's
    overlay, prepared after a quick Escape, must stay hidden through it."""
    glintra = ch.started(launch, env={"GLINTRA_TEST_OVERLAY_FALLBACK_MS": str(int(CANCELLED_FALLBACK * 1000))},
                         desktop=screen)
    desktop_picture = picture.read_bytes().split(b"\n", 1)[1]
    capture = Capture(glintra.desktop, glintra.program)
    wait_prepared(glintra, 0, 1)
    ch.wait_started_up(glintra.program)
    # Escape as soon as the overlay is there: checking what it shows first takes seconds on a busy
    # machine.
    capture.records_seen = len(glintra.stdout)
    glintra.desktop.key(ch.AREA_KEY[0])
    dt.wait_until(lambda: ch.OVERLAY_SHOWN.search(capture.new_output()), 20, "overlay-0 to be shown")
    built = glintra.arrival(ch.OVERLAYS_BUILT, -1)
    overlay = dt.wait_until(capture.overlays, 10, "overlay-0 on the screen")[0]
    ended = cancel(capture, overlay)
    wait_prepared(glintra, ended, 1)
    prepared_at = glintra.program.seconds_until_stdout(list(ch.PREPARED.finditer(glintra.stdout, ended))[-1])
    assert prepared_at < built + CANCELLED_FALLBACK, (
        f"the next overlay was prepared {prepared_at - built:.1f} s after the capture's overlays were built: "
        f"after the {CANCELLED_FALLBACK} s fallback, not before it")
    time.sleep(max(0.0, built + CANCELLED_FALLBACK + SLACK - (time.monotonic() - glintra.program.started_at)))

    assert glintra.windows() == {}, "a window of the program is on the screen"
    shown = glintra.desktop.tool("import", "-window", "root", "-depth", "8", "rgb:-").stdout
    assert shown == desktop_picture, "the screen is not the desktop's picture"
    assert not ch.NOT_READY.search(glintra.stdout), glintra.stdout


def test_a_capture_after_the_web_process_died_under_a_prepared_overlay_works(glintra: ch.Glintra):
    [prepared] = wait_prepared(glintra, 0, 1)
    victims = dt.web_processes(glintra.pid)
    assert victims, "the program runs no web process"
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    dt.wait_until(lambda: not set(victims) & set(dt.web_processes(glintra.pid)), 10, "the web processes to end")
    dt.wait_until(lambda: ch.overlay_pages(glintra) == [], 10, "the prepared page to go with its web process")

    capture = Capture(glintra.desktop, glintra.program)
    capture.open_area_overlay()
    [shown] = shown_pages(glintra, 1)
    assert shown.document != prepared.document
    assert_copied_known_region(capture)
    # The prepared page's end was no capture's: no capture ended for it, no toast but the copy's.
    assert {text for _, text in ch.toasts(glintra)} <= {"Copied to clipboard"}
    assert not CAPTURE_ENDED.search(glintra.stdout) and not ch.APP_ERROR.search(glintra.stdout), glintra.stdout


# When the next capture is asked for, from the moment a capture's overlay closes (its stdout offset
# before Escape): the step waits for that moment.
def as_soon_as_the_overlay_closes(glintra: ch.Glintra, ended: int) -> None:
    pass


def once_the_next_overlay_is_built(glintra: ch.Glintra, ended: int) -> None:
    # Its page is still loading then.
    dt.wait_until(lambda: ch.PREPARED.search(glintra.stdout, ended), 10, "the next overlay to be prepared")


MOMENTS: dict[str, Callable[[ch.Glintra, int], None]] = {
    "as soon as the overlay closes": as_soon_as_the_overlay_closes,
    "once the next overlay is built": once_the_next_overlay_is_built,
}


@pytest.mark.parametrize("moment", MOMENTS.values(), ids=MOMENTS.keys())
def test_a_capture_asked_for_while_the_next_overlay_is_prepared_works(glintra: ch.Glintra, moment):
    capture = Capture(glintra.desktop, glintra.program)
    wait_prepared(glintra, 0, 1)
    overlay = capture.open_area_overlay()
    ended = cancel(capture, overlay)
    moment(glintra, ended)
    capture.records_seen = len(glintra.stdout)
    glintra.desktop.key(ch.AREA_KEY[0])

    # The press is taken, not dropped: the capture before is over.
    dt.wait_until(lambda: ch.CAPTURE_RAN.search(capture.new_output()), 10, "the capture")
    assert not ch.DROPPED.search(capture.new_output()), capture.new_output()
    dt.wait_until(lambda: ch.OVERLAY_SHOWN.search(capture.new_output()), 10, "overlay-0 to be shown")
    dt.wait_until(capture.frame_dimmed, 20, "the frozen screen under the dim")
    # One overlay, whichever window it took.
    shown_pages(glintra, 1)
    assert len(capture.overlays()) == 1, capture.overlays()
    assert_copied_known_region(capture)
    assert "already exists" not in glintra.stdout and not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout


# ---------------------------------------------------------------- monitors that change between captures

SIDE_BY_SIDE = [(0, 0, 1920, 1080), (1920, 0, 1920, 1080)]

# How the second monitor changes after the overlays were prepared for SIDE_BY_SIDE, and the monitors
# there are then.
CHANGES = {
    "the second monitor smaller": [(0, 0, 1920, 1080), (1920, 0, 1280, 1024)],
    "the second monitor lower": [(0, 0, 1920, 1080), (1920, 300, 1920, 1080)],
    "the second monitor turned off": [(0, 0, 1920, 1080)],
}


def arrange(desktop: dt.Desktop, monitors: list[tuple[int, int, int, int]]) -> None:
    """Lights the dummy outputs at these places (the first one primary) and turns off the others."""
    command = ["xrandr"]
    for index in range(len(SIDE_BY_SIDE)):
        command += ["--output", f"DUMMY{index}"]
        if index < len(monitors):
            x, y, width, height = monitors[index]
            desktop.tool("xrandr", "--addmode", f"DUMMY{index}", f"{width}x{height}", check=False)
            command += ["--mode", f"{width}x{height}", "--pos", f"{x}x{y}"] + (["--primary"] if index == 0 else [])
        else:
            command.append("--off")
    desktop.tool(*command)
    desktop.monitors = list(monitors)
    desktop.width = max(x + width for x, _, width, _ in monitors)
    desktop.height = max(y + height for _, y, _, height in monitors)


class TestMonitorChange:
    @pytest.fixture(scope="class")
    def desktop(self) -> Iterable[dt.Desktop]:
        screen = dt.start_desktop(monitors=2)
        try:
            yield screen
        finally:
            screen.stop()

    @pytest.mark.parametrize("monitors", CHANGES.values(), ids=CHANGES.keys())
    def test_the_prepared_overlay_of_a_changed_monitor_is_replaced(self, desktop: dt.Desktop, launch, tmp_path,
                                                                   monitors):
        arrange(desktop, SIDE_BY_SIDE)
        glintra = ch.started(launch, desktop=desktop)
        prepared = {page.label: page for page in wait_prepared(glintra, 0, len(SIDE_BY_SIDE))}

        arrange(desktop, monitors)
        noise = show_noise(desktop, tmp_path, (desktop.width, desktop.height))
        glintra.request("--capture")
        overlays = dt.wait_until(lambda: len(found := glintra.overlays()) == len(monitors) and found, 20,
                                 "an overlay on each monitor")
        assert sorted(overlays) == sorted(monitors)
        pages = shown_pages(glintra, len(monitors))

        # The first monitor's prepared page was taken; the second's was placed elsewhere and went.
        assert pages[0] == ch.OverlayPage(prepared["overlay-0"].document, "overlay-0", False)
        assert prepared["overlay-1"].document not in {page.document for page in pages}
        for index, (_, _, width, height) in enumerate(monitors):
            [ready] = [m for m in ch.page_ready(f"overlay-{index}").finditer(glintra.stdout)]
            assert ready.group("view_width", "view_height", "image_width", "image_height") == (
                str(width), str(height), str(width), str(height)), ready.group(0)
        replaced = [m["label"] for m in ch.REPREPARED.finditer(glintra.stdout)]
        assert replaced == (["overlay-1"] if len(monitors) == 2 else []), glintra.stdout

        # The last monitor's overlay shows that monitor's frame: a region of it copies its pixels.
        index = len(monitors) - 1
        x, y, _, _ = monitors[index]
        left, top, width, height = 100, 50, 300, 200
        capture = Capture(desktop, glintra.program)
        capture.drag((x + left, y + top), (x + left + width, y + top + height))
        page = page_with_label(glintra.inspector, f"overlay-{index}")
        try:
            dt.wait_until(lambda: shown_selection(page) == [left, top, width, height], 10, "the selection")
        finally:
            page.close()
        capture.wait_focused(overlays[monitors[index]])
        desktop.key("Return")
        dt.wait_until(lambda: not glintra.overlays(), 10, "the overlays to close")
        image = xh.decode_png(dt.wait_until(desktop.clipboard, 10, "a PNG on the clipboard"))
        assert (image.width, image.height) == (width, height)
        assert image.rgba == crop(noise, (x + left, y + top, width, height), desktop.width), "not that monitor's pixels"
        assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
