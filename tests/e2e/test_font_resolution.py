"""A 3840 x 2160 X11 screen whose font resolution is raised in the X resources (Xft.dpi), with no
GDK_SCALE, as Xfce, i3 and many X11 desktops set up a HiDPI screen. The web view zooms its pages by
the font resolution: what the user selects must still be what is copied and pinned, pixel for
pixel, and every window must lay its page out at its own size."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path
from typing import Iterable

import pytest

import capture_helpers as ch
import desktop as dt
import pin_helpers as ph
import screen_capture as sc
from overlay_pages import labelled_page
from page_devtools import Inspector, free_port, inspector_env
from sni_watcher import start_watcher

WIDTH, HEIGHT = 3840, 2160


@pytest.fixture(scope="module", params=[192, 144], ids=lambda dpi: f"Xft.dpi {dpi}")
def desktop(request) -> Iterable[dt.Desktop]:
    screen = dt.start_desktop(WIDTH, HEIGHT)
    try:
        subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {request.param}\n".encode(), env=screen.env(),
                       check=True, timeout=20)
        yield screen
    finally:
        screen.stop()


@pytest.fixture(scope="module")
def picture(tmp_path_factory) -> Path:
    """The known picture at the size of the whole screen."""
    path = tmp_path_factory.mktemp("picture") / "known.ppm"
    reds = bytes(x % 256 for x in range(WIDTH))
    columns = [x // 256 * 16 for x in range(WIDTH)]
    blues = {band: bytes(c + band * 2 + 1 for c in columns) for band in range((HEIGHT + 255) // 256)}
    rows = []
    for y in range(HEIGHT):
        row = bytearray(WIDTH * 3)
        row[0::3], row[1::3], row[2::3] = reds, bytes([y % 256]) * WIDTH, blues[y // 256]
        rows.append(bytes(row))
    path.write_bytes(f"P6 {WIDTH} {HEIGHT} 255\n".encode() + b"".join(rows))
    return path


@pytest.fixture
def tray(session_bus):
    watcher = start_watcher(session_bus)
    yield watcher
    watcher.stop()


@pytest.fixture
def pins(screen: dt.Desktop, launch, tray) -> ph.Pins:
    port = free_port()
    program = launch(env=inspector_env(port))
    program.wait_for_stdout(ch.START)
    return ph.Pins(screen, program, Inspector(port))


# A region away from the screen's origin, so that a copy of another part of the screen, or at
# another size, does not compare equal.
REGION = (1000, 600, 400, 300)
PIN_REGION = (1950, 150, 400, 400)


def test_the_copy_and_the_pin_hold_the_selected_pixels(pins: ph.Pins):
    x, y, w, h = REGION
    pins.open_area_overlay()
    pins.select((x, y), (x + w, y + h))
    pins.screen.key("ctrl+c")
    pins.wait_overlays_gone()
    copied = dt.wait_until(lambda: pins.screen.clipboard(), 10, "a PNG on the clipboard")
    assert sc.png_size(copied) == (w, h)
    expected = sc.known_region(*REGION)
    assert sc.png_rgb(copied) == expected, sc.mismatch(sc.png_rgb(copied), expected, w)

    window, page = pins.make_pin(PIN_REGION)
    page.close()
    pins.wait_shows_region(window, PIN_REGION)


# The page's layout viewport and how far its content reaches, in CSS pixels.
LAYOUT = "[innerWidth, innerHeight, document.documentElement.scrollWidth, document.documentElement.scrollHeight]"
# The toast's text, and whether its pill shows it whole (it is cut with an ellipsis otherwise).
TOAST_TEXT = """(() => {
    const text = document.querySelector("#root span.truncate");
    return text ? [text.textContent, text.scrollWidth <= text.clientWidth] : null;
})()"""


def assert_laid_out_at_window_size(screen: dt.Desktop, window: int, page, what: str) -> None:
    _, _, width, height = screen.window_geometry(window)
    inner_w, inner_h, content_w, content_h = dt.wait_until(lambda: page.evaluate(LAYOUT), 10, what)
    assert (inner_w, inner_h) == (width, height), f"{what}: laid out at {inner_w}x{inner_h} in a {width}x{height} window"
    assert content_w <= inner_w and content_h <= inner_h, \
        f"{what}: its content takes {content_w}x{content_h} of {inner_w}x{inner_h}"


def test_toasts_settings_and_history_fit_their_content(pins: ph.Pins, launch, tray):
    glintra = ch.Glintra(pins.program, pins.inspector, launch, pins.screen)
    menu = tray.wait_for_item(timeout=30, owner_pid=pins.program.pid)
    # A copy's toast, read while it lasts.
    x, y, w, h = REGION
    pins.open_area_overlay()
    pins.select((x, y), (x + w, y + h))
    pins.screen.key("ctrl+c")

    def toast_shown() -> list | None:
        pages = ch._pages(glintra, lambda label: label.startswith("toast-"), TOAST_TEXT, address=lambda url: "#" in url)
        return next((found for _, found in pages if found and found[0] == "Copied to clipboard"), None)

    assert dt.wait_until(toast_shown, 25, "the copy's toast")[1], "the toast cuts its text"

    for row, title, label in (("Settings\u2026", "Glintra Settings", "settings"),
                              ("History\u2026", "Glintra History", "history")):
        menu.click(row)
        [window] = dt.wait_until(lambda: pins.screen.windows_titled(glintra.pids(), title), 20, title)
        _, page = labelled_page(pins.inspector, lambda found: found == label, f"the {label} page")
        try:
            dt.wait_until(lambda: page.evaluate("document.querySelector('h1, h2, main') !== null"), 20, label)
            assert_laid_out_at_window_size(pins.screen, window, page, label)
        finally:
            page.close()
