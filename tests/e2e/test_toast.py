"""Toasts: a short message at the top of the primary monitor that leaves the focus where it was and
closes itself.

The program shows a toast at start-up when a hotkey of the settings file cannot be registered, with
the registration's error as the message, so the test chooses the message through the hotkey text.
"""

from __future__ import annotations

import json
import re
import time
from urllib.parse import quote

import pytest
from Xlib import display as xdisplay

import capture_helpers as ch
import desktop as dt
import x11_helpers as xh
from page_devtools import Inspector, Page, free_port, inspector_env

TOAST_SIZE = (340, 52)
# The first registration failure, logged at WARN before the toast shows it.

# The view's parts, as the page shows them.
PILL = "#root > div > div"
MESSAGE = PILL + " > span"


def with_window_hotkey(home: dt.Home, hotkey: str) -> None:
    home.app_data.mkdir(parents=True, exist_ok=True)
    home.settings_file.write_text(json.dumps({"settings": {"hotkeyWindow": hotkey}}))


def toast_window(desktop: dt.Desktop, program: dt.Program, timeout: float = 20.0) -> int:
    def find():
        shown = desktop.visible_windows(program.pids())
        return shown[0] if len(shown) == 1 else None

    window = dt.wait_until(find, timeout, "the toast window")
    assert desktop.window_title(window) == "Glintra"
    return window


def is_dark(pixel: tuple) -> bool:
    return max(pixel) < 90


def is_bright(pixel: tuple) -> bool:
    return min(pixel) > 190


def toast_page(port: int) -> Page:
    page = Inspector(port).wait_for_page(lambda t: "/index.html#" in t.url, timeout=20, what="the toast page")
    dt.wait_until(lambda: page.evaluate(f"!!document.querySelector({json.dumps(MESSAGE)})"), 5, "the toast view")
    return page


@pytest.mark.parametrize(
    "hotkey",
    [
        pytest.param("Ctrl+Nope", id="plain"),
        pytest.param("Ctrl+Café…", id="multi-byte"),
        pytest.param("Ctrl+50%#/?", id="reserved-characters"),
        pytest.param("Ctrl+A+B", id="plus-and-quotes"),
    ],
)
def test_toast_shows_the_failure_it_was_opened_for(launch, home, hotkey):
    with_window_hotkey(home, hotkey)
    port = free_port()
    program = launch(env=inspector_env(port))
    page = toast_page(port)
    try:
        shown = page.evaluate(f"document.querySelector({json.dumps(MESSAGE)}).textContent")
        fragment = page.evaluate("location.hash")
        label = page.evaluate("window.__SHELL__.label")
    finally:
        page.close()

    logged = ch.APP_WARN.search(program.stdout)
    assert logged, program.stdout
    assert shown == logged["message"]
    assert shown.startswith(f'Invalid shortcut "{hotkey}": ')
    # Every byte but letters, digits and "-._~" travels escaped, and comes back unchanged.
    assert fragment == "#" + quote(shown.encode(), safe="-._~")
    assert re.fullmatch(r"toast-[0-9a-f]{32}", label)


def test_toast_pill_is_one_line_cut_to_the_window(launch, home):
    with_window_hotkey(home, "Ctrl+" + "VeryLongKeyName" * 6)
    port = free_port()
    launch(env=inspector_env(port))
    page = toast_page(port)
    try:
        look = page.evaluate(
            f"""(() => {{
                // Layout sizes: the entry animation scales the pill while it runs.
                const pill = document.querySelector({json.dumps(PILL)});
                const text = document.querySelector({json.dumps(MESSAGE)});
                const body = getComputedStyle(document.body);
                const style = getComputedStyle(text);
                return {{
                    bodyClass: document.body.className,
                    bodyBackground: body.backgroundColor,
                    userSelect: body.webkitUserSelect || body.userSelect,
                    windowWidth: innerWidth,
                    windowHeight: innerHeight,
                    pillWidth: pill.offsetWidth,
                    pillHeight: pill.offsetHeight,
                    animation: getComputedStyle(pill).animationName,
                    keyframes: [...document.styleSheets].some((sheet) =>
                        [...sheet.cssRules].some((rule) => rule.type === CSSRule.KEYFRAMES_RULE && rule.name === "toast-in")),
                    textCut: text.scrollWidth > text.clientWidth,
                    overflow: style.textOverflow,
                    wrap: style.whiteSpace,
                    textHeight: text.offsetHeight,
                    fontSize: style.fontSize,
                }};
            }})()"""
        )
    finally:
        page.close()

    assert look["bodyClass"] == "toast"
    assert look["bodyBackground"] == "rgba(0, 0, 0, 0)"
    assert look["userSelect"] == "none"
    assert (look["windowWidth"], look["windowHeight"]) == TOAST_SIZE
    # 4 px of space on each side, and no wider whatever the message.
    assert look["pillWidth"] == TOAST_SIZE[0] - 8
    assert look["pillHeight"] <= TOAST_SIZE[1] - 8
    assert look["animation"] == "toast-in"
    assert look["keyframes"]
    # One line, cut with an ellipsis.
    assert look["textCut"]
    assert (look["overflow"], look["wrap"]) == ("ellipsis", "nowrap")
    assert look["fontSize"] == "14px"
    assert look["textHeight"] <= 24


def shown_rows(desktop: dt.Desktop, x: int, y: int, width: int, height: int) -> list[list[tuple]]:
    """Rows of (r, g, b) pixels of a part of the screen, read straight off the server (a whole
    screenshot is slow, and the toast closes itself soon)."""
    raw = desktop.tool("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-").stdout
    assert len(raw) == width * height * 3
    pixels = [tuple(raw[i : i + 3]) for i in range(0, len(raw), 3)]
    return [pixels[row * width : (row + 1) * width] for row in range(height)]


# Whether the page has painted and its entry animation is over.
SETTLED = """(() => performance.getEntriesByName('first-contentful-paint').length > 0
    && document.getAnimations().length === 0)()"""


def still_pill(desktop: dt.Desktop, geometry: tuple[int, int, int, int]) -> list[list[tuple]]:
    """The toast window's pixels once two looks in a row show the same painted picture with the dark
    pill in its middle."""
    x, y, width, height = geometry
    previous: list[list[tuple]] = []

    def settled():
        nonlocal previous
        pixels = shown_rows(desktop, x, y, width, height)
        painted = len({pixel for row in pixels for pixel in row}) > 1
        same = pixels == previous and painted and is_dark(pixels[height // 2][width // 2])
        previous = pixels
        return pixels if same else None

    return dt.wait_until(settled, 10, "the pill to be painted and still")


def test_toast_window_sits_centred_at_the_top_and_shows_a_dark_pill(launch, home, desktop):
    with_window_hotkey(home, "Ctrl+Nope")
    port = free_port()
    program = launch(env=inspector_env(port))
    window = toast_window(desktop, program)

    x, y, width, height = desktop.window_geometry(window)
    assert (width, height) == TOAST_SIZE
    assert (x, y) == ((desktop.width - TOAST_SIZE[0]) // 2, 48)

    # The pill fades in: judge it once the page has painted and its animation is over, and then
    # once two looks in a row show the same picture, painted (a window the page has not drawn
    # into yet is one flat colour) with the dark pill in its middle. A machine that stalls may
    # put the page's last frame on the screen a little after the page is done with it. The page
    # stands still while it is looked at: a look takes seconds on a busy machine, and the toast
    # closes itself 1.9 s after its first paint.
    page = toast_page(port)
    try:
        dt.wait_until(lambda: page.evaluate(SETTLED), 5, "the toast's first paint and the end of its animation")
    finally:
        page.close()
    with dt.web_processes_stopped(program.pid):
        pixels = still_pill(desktop, (x, y, width, height))

    middle = pixels[height // 2]

    # The window's corners show the page's background, not the pill.
    for corner in (pixels[1][1], pixels[1][-2], pixels[-2][1], pixels[-2][-2]):
        assert min(corner) > 200, corner
    # The pill spans the window but for 4 px on each side: the message is too long to fit.
    dark = [column for column, pixel in enumerate(middle) if is_dark(pixel)]
    assert 3 <= dark[0] <= 8 and width - 9 <= dark[-1] <= width - 4, (dark[0], dark[-1])
    # Its colour: neutral-900 at 92 % over the white page, the same in every channel.
    r, g, b = middle[10]
    assert max(r, g, b) - min(r, g, b) <= 3
    assert 30 <= r <= 55
    # Bright pixels of the bolt (16 to 31 px into the pill) and of the text after it.
    inside = [row[4:-4] for row in pixels[12:40]]
    bolt = sum(is_bright(p) for row in inside for p in row[16:31])
    text = sum(is_bright(p) for row in inside for p in row[40:])
    assert bolt >= 15, bolt
    assert text >= 150, text


def test_toast_leaves_the_focus_on_the_focused_window(launch, home, desktop):
    terminal = dt.Program(["xterm", "-geometry", "80x20+100+300"], desktop.env())
    try:
        xterm = dt.wait_until(lambda: desktop.visible_windows([terminal.pid]), 15, "the xterm window")[0]
        desktop.tool("xdotool", "windowactivate", "--sync", str(xterm))
        focus = lambda: int(desktop.tool("xdotool", "getwindowfocus").stdout)  # noqa: E731
        before = dt.wait_until(lambda: focus() if focus() in (xterm, *child_windows(desktop, xterm)) else None, 10,
                               "the xterm to have the focus")

        # Sampled on a connection of the test's own: a tool started for each sample could take
        # most of the toast's short life on a busy machine.
        connection = xdisplay.Display(desktop.display)
        raw_focus = lambda: getattr(connection.get_input_focus().focus, "id", None)  # noqa: E731
        held = raw_focus()
        assert held is not None and focus() == before

        with_window_hotkey(home, "Ctrl+Nope")
        program = launch()
        window = toast_window(desktop, program)
        destroyed = xh.DestroyWatch(desktop.display, window)
        # Sampled from the window's showing until it is gone: its page loads and paints meanwhile.
        samples = []
        deadline = time.monotonic() + 30
        while not destroyed.gone() and time.monotonic() < deadline:
            samples.append(raw_focus())
            time.sleep(0.05)
        connection.close()
        destroyed.wait(timeout=0)
        assert len(samples) >= 5
        assert set(samples) == {held}
        active = desktop.tool("xdotool", "getactivewindow").stdout
        assert int(active) == xterm
    finally:
        terminal.stop()


def child_windows(desktop: dt.Desktop, window: int) -> list[int]:
    tree = desktop.tool("xwininfo", "-children", "-id", str(window)).stdout.decode()
    return [int(found, 16) for found in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M)]


def test_toast_window_is_destroyed_1900_ms_after_its_page_first_paints(launch, home, desktop):
    with_window_hotkey(home, "Ctrl+Nope")
    port = free_port()
    program = launch(env=inspector_env(port))
    window = toast_window(desktop, program)
    destroyed = xh.DestroyWatch(desktop.display, window)
    page = toast_page(port)
    try:
        # The view's first render is the page's first paint with text; timeOrigin makes it a wall time.
        painted_ms = dt.wait_until(
            lambda: page.evaluate(
                "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
                " return p ? performance.timeOrigin + p.startTime : null; })()"
            ),
            5,
            "the first contentful paint",
        )
    finally:
        page.close()

    lifetime = destroyed.wait(timeout=10) - painted_ms / 1000
    assert 1.8 <= lifetime <= 2.5, lifetime
    assert desktop.visible_windows(program.pids()) == []
    assert program.running()  # the last window closing does not end the program
