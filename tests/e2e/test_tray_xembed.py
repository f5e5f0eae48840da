"""The tray icon next to a panel of the older kind, an XEmbed tray: the program docks its icon there
when no status-notifier watcher is on the session bus, starts without a warning of the toolkit's,
and the icon stands out on a dark panel and on a light one."""

from __future__ import annotations

import re

import pytest

import capture_helpers as ch
import desktop as dt
from xembed_tray import XEmbedTray

# Every record of the toolkit's own (GTK, GDK, GLib), whatever its level, and the toolkit's messages
# that reach the error stream directly.
TOOLKIT_RECORD = re.compile(r"^\[[^\]]+\]\[[^\]]+\]\[(?:WARN|ERROR)\]\[gtk\].*$", re.M)
TOOLKIT_MESSAGE = re.compile(r"(?:Gtk|Gdk|GLib|GLib-GObject)-(?:WARNING|CRITICAL)", re.M)


@pytest.fixture
def tray_on(desktop):
    trays: list[XEmbedTray] = []

    def start(colour: int) -> XEmbedTray:
        trays.append(XEmbedTray(desktop.display, colour))
        return trays[-1]

    yield start
    for tray in trays:
        tray.stop()


def test_start_next_to_an_xembed_tray_docks_the_icon_without_a_toolkit_warning(tray_on, launch, home):
    tray = tray_on(0x202020)
    program = launch()
    program.wait_for_stdout(ch.START, timeout=30)
    tray.wait_for_icon()
    ch.wait_started_up(program)
    records = TOOLKIT_RECORD.findall(program.stdout) + TOOLKIT_RECORD.findall(home.log_file.read_text())
    assert records == [], records
    assert not TOOLKIT_MESSAGE.search(program.stderr), program.stderr


def luminance(pixel: bytes) -> float:
    r, g, b = pixel
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


@pytest.mark.parametrize("panel", [pytest.param(0x202020, id="dark"), pytest.param(0xF0F0F0, id="light")])
def test_the_icon_stands_out_on_a_dark_and_a_light_panel(tray_on, launch, desktop, panel):
    tray = tray_on(panel)
    program = launch()
    x, y, width, height = tray.wait_for_icon()
    background = luminance(bytes([panel >> 16, (panel >> 8) & 0xFF, panel & 0xFF]))

    def standing_out() -> int:
        shown = desktop.tool("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                             "rgb:-").stdout
        return sum(abs(luminance(shown[i:i + 3]) - background) >= 128 for i in range(0, len(shown), 3))

    # A glyph is drawn once the icon is docked: some of its pixels lie far from the panel's shade.
    try:
        dt.wait_until(lambda: standing_out() >= width * height // 10, 10, "the icon to stand out")
    except AssertionError:
        raise AssertionError(f"{standing_out()} of {width * height} pixels stand out") from None
    assert program.running()
