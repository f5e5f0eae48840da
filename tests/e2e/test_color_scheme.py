"""The settings and history windows take the desktop's light or dark preference, at start and while
they are open.

The preference comes the way a GNOME desktop publishes it: the real settings portal
(xdg-desktop-portal, with xdg-desktop-portal-gtk as its back end) runs on the test's session bus and
reads GNOME's color-scheme setting, which the test switches with gsettings. The portal is started
the way a desktop session starts it, by a request on the bus; the program never starts it itself.
"""

from __future__ import annotations

import re
import subprocess
import time
from typing import Iterable

import pytest
from gi.repository import GLib

import capture_helpers as ch
import desktop as dt
from overlay_pages import page_with_label, pages_with_labels
from page_devtools import Page
from sni_watcher import start_watcher

PORTAL = "org.freedesktop.portal.Desktop"
# The body of the "app" pages: #F6F6F8 in the light scheme, #16161B in the dark one.
LIGHT, DARK = "rgb(246, 246, 248)", "rgb(22, 22, 27)"
BACKGROUND = "getComputedStyle(document.body).backgroundColor"
# The Format drop-down brought into view: its text colour and, in the window's pixels, a short column
# of its face inside the left padding, clear of the border, the rounded corners and the text.
FORMAT_FACE = """(() => {
    const select = document.querySelector('select[aria-label="Format"]');
    select.scrollIntoView({block: "center"});
    const box = select.getBoundingClientRect();
    return {color: getComputedStyle(select).color, x: Math.round(box.left) + 5,
            top: Math.round(box.top + box.height / 2) - 3, height: 7};
})()"""
# What WCAG asks of body text against its background.
READABLE_CONTRAST = 4.5


@pytest.fixture
def session_bus(desktop: dt.Desktop, home: dt.Home) -> Iterable[dt.SessionBus]:
    """The test's bus, whose services started on demand (the portal, its GTK back end, dconf) run
    in the test's desktop and home, as a desktop session's bus starts them."""
    env = desktop.env()
    env.update(home.env())
    bus = dt.start_session_bus(env)
    yield bus
    bus.stop()


def set_scheme(env: dict[str, str], value: str) -> None:
    """What the desktop's own light and dark switch does: "default", "prefer-dark" or "prefer-light"."""
    subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value],
                   env=env, check=True, capture_output=True, timeout=30)


def start_portal(bus: dt.SessionBus) -> None:
    bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
             GLib.Variant("(su)", (PORTAL, 0)), "(u)", timeout_ms=60000)


def backgrounds(pages: list[Page]) -> list[str]:
    return [page.evaluate(BACKGROUND) for page in pages]


def schemes_taken(glintra: ch.Glintra) -> list[str]:
    """The desktop's schemes the program has taken, in order."""
    return [record["scheme"] for record in ch.COLOUR_SCHEME.finditer(glintra.stdout)]


def wait_for_scheme_record(glintra: ch.Glintra, scheme: str, count: int = 1) -> None:
    dt.wait_until(lambda: schemes_taken(glintra).count(scheme) >= count, 15,
                  f"the program to take the desktop's {scheme!r}")


def wait_styled(page: Page) -> Page:
    """The page once its start has given its body the class of the history and settings styles."""
    dt.wait_until(lambda: page.evaluate("document.body.classList.contains('app')"), 15, "the page's styles")
    return page


def luminance(rgb: Iterable[int]) -> float:
    """The relative luminance of an sRGB colour, as WCAG defines it."""
    linear = [c / 255 / 12.92 if c <= 10 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in rgb]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a: Iterable[int], b: Iterable[int]) -> float:
    light, dark = sorted([luminance(a), luminance(b)], reverse=True)
    return (light + 0.05) / (dark + 0.05)


def format_contrast(desktop: dt.Desktop, window: int, page: Page) -> tuple[float, str, list[tuple[int, ...]]]:
    """The lowest contrast between the drop-down's text colour and the face drawn under it, with
    both, for the failure report."""
    face = page.evaluate(FORMAT_FACE)
    text = tuple(int(c) for c in re.fullmatch(r"rgba?\((\d+), (\d+), (\d+)(?:, [\d.]+)?\)", face["color"]).groups())
    left, top, _, _ = desktop.window_geometry(window)
    crop = f"1x{face['height']}+{left + face['x']}+{top + face['top']}"
    raw = desktop.tool("import", "-window", "root", "-crop", crop, "-depth", "8", "rgb:-").stdout
    pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    return min(contrast(text, pixel) for pixel in pixels), face["color"], pixels


def open_settings(launch, session_bus: dt.SessionBus, glintra: ch.Glintra) -> Page:
    ch.second_launch(launch, session_bus, glintra)
    return wait_styled(page_with_label(glintra.inspector, "settings", timeout=30))


def test_open_windows_follow_each_switch_within_a_second(launch, session_bus, glintra_env):
    start_portal(session_bus)
    watcher = start_watcher(session_bus)
    pages: list[Page] = []
    try:
        glintra = ch.started(launch)
        tray = watcher.wait_for_item(timeout=30, owner_pid=glintra.pid)
        tray.click("History\u2026")
        ch.second_launch(launch, session_bus, glintra)
        by_label = pages_with_labels(glintra.inspector, ["history", "settings"], timeout=30)
        pages = [wait_styled(by_label["history"]), wait_styled(by_label["settings"])]
        assert backgrounds(pages) == [LIGHT, LIGHT]

        for value, wanted in [("prefer-dark", DARK), ("default", LIGHT), ("prefer-dark", DARK),
                              ("prefer-light", LIGHT)]:
            set_scheme(glintra_env, value)
            switched = time.monotonic()
            dt.wait_until(lambda: backgrounds(pages) == [wanted, wanted], 10, f"both pages {wanted} after {value}",
                          interval=0.02)
            took = time.monotonic() - switched
            assert took <= 1.0, f"after {value} the pages took {took:.2f} s to turn {wanted}"
        assert schemes_taken(glintra) == ["no preference", "dark", "no preference", "dark", "light"]
        assert not ch.ANY_ERROR.search(glintra.stdout), glintra.stdout
    finally:
        for page in pages:
            page.close()
        watcher.stop()


@pytest.mark.parametrize("portal_later", [False, True], ids=["portal-running", "portal-starts-after-the-program"])
def test_a_window_opens_dark_on_a_dark_desktop(launch, session_bus, glintra_env, portal_later):
    """A program started at login may come up before the desktop's portal: it takes the scheme once
    the portal appears."""
    set_scheme(glintra_env, "prefer-dark")
    if not portal_later:
        start_portal(session_bus)
    glintra = ch.started(launch)
    if portal_later:
        ch.wait_started_up(glintra.program)
        # The program waits for the portal rather than starting it.
        assert session_bus.name_owner_pid(PORTAL) is None
        assert schemes_taken(glintra) == []
        start_portal(session_bus)
    wait_for_scheme_record(glintra, "dark")

    page = open_settings(launch, session_bus, glintra)
    try:
        assert page.evaluate(BACKGROUND) == DARK
    finally:
        page.close()


def test_no_preference_leaves_the_scheme_to_gtk(launch, session_bus, glintra_env, home):
    """A user whose GTK settings ask for the dark variant keeps it while the desktop states no
    preference, before the portal runs and after."""
    gtk_settings = home.config / "gtk-3.0" / "settings.ini"
    gtk_settings.parent.mkdir(parents=True)
    gtk_settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    glintra = ch.started(launch)
    page = open_settings(launch, session_bus, glintra)
    try:
        dt.wait_until(lambda: page.evaluate(BACKGROUND) == DARK, 15, "GTK's own dark variant")

        start_portal(session_bus)
        wait_for_scheme_record(glintra, "no preference")
        assert page.evaluate(BACKGROUND) == DARK
        set_scheme(glintra_env, "prefer-light")
        dt.wait_until(lambda: page.evaluate(BACKGROUND) == LIGHT, 5, "the light scheme")
        set_scheme(glintra_env, "default")
        dt.wait_until(lambda: page.evaluate(BACKGROUND) == DARK, 5, "GTK's own dark variant again")
    finally:
        page.close()


def test_the_drop_down_stays_readable_in_both_schemes(launch, session_bus, glintra_env, desktop):
    """The engine's own theme draws the drop-down's face; the page's text colour lies on it. Both
    have to follow the scheme, or the dark scheme's light text sits on a light face."""
    start_portal(session_bus)
    glintra = ch.started(launch)
    page = open_settings(launch, session_bus, glintra)
    try:
        [window] = [w for w, title, _ in ch.windows_of(desktop, glintra) if title == "Glintra Settings"]
        for value, wanted in [("prefer-light", LIGHT), ("prefer-dark", DARK), ("prefer-light", LIGHT)]:
            set_scheme(glintra_env, value)
            dt.wait_until(lambda: page.evaluate(BACKGROUND) == wanted, 10, f"the page {wanted} after {value}")
            seen = []

            def readable() -> bool:
                seen[:] = [format_contrast(desktop, window, page)]
                return seen[0][0] >= READABLE_CONTRAST

            # The face is repainted a frame or two after the styles change.
            try:
                dt.wait_until(readable, 2, f"a readable drop-down after {value}")
            except AssertionError as error:
                lowest, text, face = seen[0]
                raise AssertionError(f"{error}: its text {text} on its face {face}, contrast {lowest:.2f}") from None
    finally:
        page.close()


# Whether the page sees the dark scheme, and the scheme its own controls are drawn in.
SCHEME_SEEN = """({dark: matchMedia("(prefers-color-scheme: dark)").matches,
                  document: getComputedStyle(document.documentElement).colorScheme,
                  body: getComputedStyle(document.body).colorScheme})"""


def test_an_overlay_keeps_its_look_on_a_dark_desktop(launch, session_bus, glintra_env, desktop):
    """An overlay lies over the frozen screen and looks the same in both schemes: the controls the
    engine's theme draws in it (the text tool's field, the stroke slider) stay as they are, although
    its page, like every page, sees the dark scheme."""
    set_scheme(glintra_env, "prefer-dark")
    start_portal(session_bus)
    glintra = ch.started(launch)
    wait_for_scheme_record(glintra, "dark")
    ch.wait_hotkeys_held(desktop, [ch.AREA_KEY], starting=glintra)
    desktop.key(ch.AREA_KEY[0])
    ch.wait_for_overlay(desktop, glintra.program)
    page = page_with_label(glintra.inspector, "overlay-0", timeout=30)
    try:
        dt.wait_until(lambda: page.evaluate("document.body.classList.contains('overlay')"), 15, "the overlay's styles")
        assert page.evaluate(SCHEME_SEEN) == {"dark": True, "document": "normal", "body": "normal"}
    finally:
        page.close()
